#include "formats/BookmarkRecord.h"

#include <sstream>

#include "base/TextRules.h"
#include "platform/DirectoryFinder.h"
#include "platform/FileManager.h"
#include "formats/RecordJournal.h"
#include "platform/ReplaceableFile.h"
#include "platform/StandardFolders.h"

namespace quorvel {

namespace {

constexpr size_t RECORD_LIMIT = 16 * 1024 * 1024;

// An empty field still takes its place between the blanks.
std::string encode(const std::string& text) {
  return text.empty() ? "%" : percentEncodeField(text);
}

std::optional<std::string> decode(const std::string& field) {
  if (field == "%") return std::string();
  return percentDecode(field);
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (stream >> field) fields.push_back(field);
  return fields;
}

}  // namespace

std::optional<std::string> BookmarkRecord::path() {
  auto state = platform::userStateDirectory();
  if (!state) return std::nullopt;
  // One record per desktop folder, as for the launchers: the daemon of one
  // desktop never sweeps what the daemon of another one added.
  const std::string desktop = platform::DirectoryFinder::desktopDirectory().value_or(std::string());
  return *state + "/quorvel/bookmarks-" + platform::folderKey(desktop) + ".record";
}

std::string BookmarkRecord::lineOf(const Entry& entry) {
  if (entry.kind == Kind::GTK) {
    return "gtk " + encode(entry.file) + " " + encode(entry.uuid) + " " + encode(entry.line) + " " +
           (entry.joined ? "1" : "0");
  }
  return "xbel " + encode(entry.file) + " " + encode(entry.uuid) + " " + encode(entry.href) + " " +
         encode(entry.title) + " " + encode(entry.mark);
}

std::string BookmarkRecord::createdFileLine(const std::string& file) {
  return "created-file " + encode(file);
}

std::string BookmarkRecord::createdFolderLine(const std::string& folder) {
  return "created-folder " + encode(folder);
}

std::vector<std::string> BookmarkRecord::lines() const {
  std::vector<std::string> all;
  for (const std::string& folder : createdFolders) all.push_back(createdFolderLine(folder));
  for (const std::string& file : createdFiles) all.push_back(createdFileLine(file));
  for (const Entry& entry : entries) all.push_back(lineOf(entry));
  return all;
}

std::string BookmarkRecord::serialize() const {
  std::string text = std::string(HEADER) + "\n";
  for (const std::string& line : lines()) text += "+ " + line + "\n";
  return text;
}

BookmarkRecord BookmarkRecord::parse(const std::string& text, bool* rewrite) {
  auto lines = RecordJournal::replay(text, HEADER, {}, rewrite);
  if (!lines) {
    // Not a record of ours at all: the next change writes it anew.
    if (rewrite != nullptr) *rewrite = true;
    return BookmarkRecord();
  }
  return fromLines(*lines);
}

BookmarkRecord BookmarkRecord::fromLines(const std::vector<std::string>& lines) {
  BookmarkRecord record;
  for (const std::string& line : lines) {
    std::vector<std::string> fields = split(line);
    if (fields.empty() || fields[0][0] == '#') continue;
    std::vector<std::string> values;
    bool ok = true;
    for (size_t i = 1; i < fields.size() && ok; ++i) {
      auto value = decode(fields[i]);
      ok = value.has_value();
      if (ok) values.push_back(*value);
    }
    if (!ok) continue;
    const std::string& kind = fields[0];
    if ((kind == "created-folder" || kind == "created-file") && values.size() == 1) {
      (kind == "created-folder" ? record.createdFolders : record.createdFiles).insert(values[0]);
    } else if (kind == "gtk" && values.size() == 4) {
      Entry entry;
      entry.kind = Kind::GTK;
      entry.file = values[0];
      entry.uuid = values[1];
      entry.line = values[2];
      entry.joined = values[3] == "1";
      record.entries.push_back(entry);
    } else if (kind == "xbel" && values.size() == 5) {
      Entry entry;
      entry.kind = Kind::XBEL;
      entry.file = values[0];
      entry.uuid = values[1];
      entry.href = values[2];
      entry.title = values[3];
      entry.mark = values[4];
      record.entries.push_back(entry);
    }
  }
  return record;
}

BookmarkRecord BookmarkRecord::load(size_t* fileBytes, bool* rewrite) {
  if (fileBytes != nullptr) *fileBytes = 0;
  if (rewrite != nullptr) *rewrite = true;
  auto file = path();
  if (!file) return BookmarkRecord();
  auto reading = platform::ReplaceableFile::read(*file, RECORD_LIMIT);
  if (reading.outcome != platform::ReplaceableFile::ReadOutcome::READ ||
      !reading.snapshot.exists) {
    return BookmarkRecord();
  }
  if (fileBytes != nullptr) *fileBytes = reading.snapshot.contents.size();
  return parse(reading.snapshot.contents, rewrite);
}

}  // namespace quorvel
