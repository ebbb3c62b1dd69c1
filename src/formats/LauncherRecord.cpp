#include "formats/LauncherRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/TextRules.h"
#include "base/UniqueFd.h"
#include "formats/LauncherFile.h"
#include "platform/FileManager.h"
#include "formats/RecordJournal.h"
#include "platform/RegularFile.h"
#include "platform/StandardFolders.h"

namespace quorvel {

namespace {

constexpr const char* HEADER = "Quorvel launchers 2";
// The whole-file form of before, read as it is and written anew.
constexpr const char* FIRST_HEADER = "Quorvel launchers 1";
constexpr size_t SHA256_HEX_DIGITS = 64;

std::optional<uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool isChecksum(std::string_view text) {
  return text.size() == SHA256_HEX_DIGITS &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> LauncherRecord::filePathFor(const std::string& desktopFolder) {
  auto state = platform::userStateDirectory();
  if (!state) return std::nullopt;
  return *state + "/quorvel/launchers-" + platform::folderKey(desktopFolder) + ".record";
}

// Each entry is one line of five fields separated by tabs: device, inode,
// checksum, disk mark and path.
std::string LauncherRecord::lineOf(const Entry& entry) {
  return std::to_string(entry.identity.device) + "\t" + std::to_string(entry.identity.inode) +
         "\t" + entry.identity.sha256 + "\t" + escapeField(entry.disk) + "\t" +
         escapeField(entry.path);
}

std::optional<LauncherRecord::Entry> LauncherRecord::entryOf(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t from = 0;;) {
    size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  if (fields.size() != 5) return std::nullopt;
  auto device = decimal(fields[0]);
  auto inode = decimal(fields[1]);
  std::string_view sha256 = fields[2];
  auto disk = unescapeField(fields[3]);
  auto path = unescapeField(fields[4]);
  if (!device || !inode || !isChecksum(sha256) || !disk || !path || path->empty() ||
      (*path)[0] != '/' || path->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return Entry{*path, LauncherIdentity{*device, *inode, std::string(sha256)}, *disk};
}

std::string LauncherRecord::serialize(const std::vector<Entry>& entries) {
  std::string text = std::string(HEADER) + "\n";
  for (const Entry& entry : entries) text += "+ " + lineOf(entry) + "\n";
  return text;
}

std::optional<std::vector<LauncherRecord::Entry>> LauncherRecord::parse(const std::string& text,
                                                                        bool* rewrite) {
  auto lines = RecordJournal::replay(text, HEADER, {FIRST_HEADER}, rewrite);
  if (!lines) return std::nullopt;
  std::vector<Entry> entries;
  for (const std::string& line : *lines) {
    std::optional<Entry> entry = entryOf(line);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  return entries;
}

void LauncherRecord::load(const std::string& desktopFolder,
                          std::optional<std::pair<std::string, std::string>>* passedOver) {
  MutexLock guard(lock_);
  if (loaded_) return;
  loaded_ = true;
  filePath_ = filePathFor(desktopFolder);
  if (!filePath_) return;
  journal_.emplace(*filePath_, HEADER);
  const size_t slash = filePath_->rfind('/');
  UniqueFd folder(open(filePath_->substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  platform::RegularFile::Contents file =
      platform::RegularFile::readIn(folder.get(), filePath_->substr(slash + 1),
                                    MAXIMUM_RECORD_BYTES);
  if (file.outcome == platform::RegularFile::Outcome::MISSING) return;
  std::optional<std::vector<Entry>> entries;
  std::string why = file.reason;
  bool rewrite = false;
  if (file.wasRead()) {
    entries = parse(file.bytes, &rewrite);
    if (!entries) why = "it is damaged";
  }
  if (!entries) {
    if (passedOver != nullptr) *passedOver = std::make_pair(*filePath_, why);
    return;
  }
  for (Entry& entry : *entries) entries_[entry.path] = entry;
  journal_->loaded(file.bytes.size(), liveLines(), rewrite);
}

bool LauncherRecord::loaded() const {
  MutexLock guard(lock_);
  return loaded_;
}

std::optional<LauncherIdentity> LauncherRecord::find(const std::string& path) const {
  auto entry = entryAt(path);
  if (!entry) return std::nullopt;
  return entry->identity;
}

std::optional<LauncherRecord::Entry> LauncherRecord::entryAt(const std::string& path) const {
  MutexLock guard(lock_);
  auto found = entries_.find(path);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::vector<LauncherRecord::Entry> LauncherRecord::entries() const {
  MutexLock guard(lock_);
  std::vector<Entry> all;
  for (const auto& [path, entry] : entries_) all.push_back(entry);
  return all;
}

bool LauncherRecord::set(const std::string& path, const LauncherIdentity& identity,
                         const std::string& disk, int* error) {
  MutexLock guard(lock_);
  std::vector<std::string> removed;
  auto found = entries_.find(path);
  if (found != entries_.end()) removed.push_back(lineOf(found->second));
  Entry& entry = entries_[path];
  entry = Entry{path, identity, disk};
  // Flushed: a new launcher must be known after a power cut too, and it
  // gets its name only after this. The erasures that waited go with it.
  removed.insert(removed.begin(), pendingErasures_.begin(), pendingErasures_.end());
  pendingErasures_.clear();
  return write({lineOf(entry)}, removed, true, error);
}

bool LauncherRecord::erase(const std::string& path, int* error) {
  MutexLock guard(lock_);
  auto found = entries_.find(path);
  if (found == entries_.end()) return true;
  std::string line = lineOf(found->second);
  entries_.erase(found);
  if (deferrals_ > 0) {
    pendingErasures_.push_back(std::move(line));
    return true;
  }
  // An erasure that a power cut loses only leaves an entry for a file that
  // is gone, which nothing mistakes for ours: it is not flushed.
  return write({}, {line}, false, error);
}

void LauncherRecord::deferErasures() {
  MutexLock guard(lock_);
  ++deferrals_;
}

bool LauncherRecord::resumeErasures(int* error) {
  MutexLock guard(lock_);
  if (deferrals_ > 0) --deferrals_;
  if (deferrals_ > 0 || pendingErasures_.empty()) return true;
  std::vector<std::string> removed = std::move(pendingErasures_);
  pendingErasures_.clear();
  return write({}, removed, false, error);
}

std::vector<std::string> LauncherRecord::liveLines() const {
  std::vector<std::string> lines;
  lines.reserve(entries_.size());
  for (const auto& [path, entry] : entries_) lines.push_back(lineOf(entry));
  return lines;
}

bool LauncherRecord::write(const std::vector<std::string>& added,
                           const std::vector<std::string>& removed, bool flush, int* error) {
  if (!journal_) {
    if (error != nullptr) *error = ENOENT;
    return false;
  }
  return journal_->append(added, removed, flush, [this]() NO_THREAD_SAFETY_ANALYSIS {
    return liveLines();
  }, error);
}

}  // namespace quorvel
