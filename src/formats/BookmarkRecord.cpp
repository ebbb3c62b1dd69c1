#include "formats/BookmarkRecord.h"

#include <sstream>

#include "base/TextRules.h"
#include "platform/DirectoryFinder.h"
#include "platform/FileManager.h"
#include "platform/ReplaceableFile.h"
#include "platform/StandardFolders.h"

namespace quorvel {

namespace {

constexpr const char* HEADER = "# The sidebar bookmarks that Quorvel added; it removes only these.";
constexpr size_t RECORD_LIMIT = 16 * 1024 * 1024;
constexpr mode_t STATE_FOLDER_MODE = 0700;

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

std::string BookmarkRecord::serialize() const {
  std::string text = std::string(HEADER) + "\n";
  for (const std::string& file : createdFolders) text += "created-folder " + encode(file) + "\n";
  for (const std::string& file : createdFiles) text += "created-file " + encode(file) + "\n";
  for (const Entry& entry : entries) {
    if (entry.kind == Kind::GTK) {
      text += "gtk " + encode(entry.file) + " " + encode(entry.uuid) + " " + encode(entry.line) +
              " " + (entry.joined ? "1" : "0") + "\n";
    } else {
      text += "xbel " + encode(entry.file) + " " + encode(entry.uuid) + " " + encode(entry.href) +
              " " + encode(entry.title) + " " + encode(entry.mark) + "\n";
    }
  }
  return text;
}

BookmarkRecord BookmarkRecord::parse(const std::string& text) {
  BookmarkRecord record;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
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

BookmarkRecord BookmarkRecord::load() {
  auto file = path();
  if (!file) return BookmarkRecord();
  auto reading = platform::ReplaceableFile::read(*file, RECORD_LIMIT);
  if (reading.outcome != platform::ReplaceableFile::ReadOutcome::READ) return BookmarkRecord();
  return parse(reading.snapshot.contents);
}

bool BookmarkRecord::save(std::string* whyNot) const {
  auto file = path();
  if (!file) {
    if (whyNot) *whyNot = "there is no home folder";
    return false;
  }
  const std::string folder = file->substr(0, file->rfind('/'));
  if (int error = platform::FileManager::createDirectory(folder, STATE_FOLDER_MODE); error != 0) {
    if (whyNot) *whyNot = "cannot create " + folder + ": " + platform::FileManager::errorText(error);
    return false;
  }
  const std::string text = serialize();
  // Only this daemon writes the record, but a second reading costs nothing
  // and the same code keeps it whole.
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto reading = platform::ReplaceableFile::read(*file, RECORD_LIMIT);
    if (reading.outcome == platform::ReplaceableFile::ReadOutcome::REFUSED ||
        reading.outcome == platform::ReplaceableFile::ReadOutcome::FAILED) {
      if (whyNot) *whyNot = *file + ": " + reading.reason;
      return false;
    }
    auto outcome = platform::ReplaceableFile::replace(reading.snapshot, text, whyNot);
    if (outcome == platform::ReplaceableFile::Outcome::REPLACED) return true;
    if (outcome == platform::ReplaceableFile::Outcome::FAILED) return false;
  }
  if (whyNot) *whyNot = *file + " kept changing";
  return false;
}

}  // namespace quorvel
