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
#include "platform/RegularFile.h"
#include "platform/StandardFolders.h"

namespace quorvel {

namespace {

constexpr const char* HEADER = "Quorvel launchers 1";
constexpr mode_t STATE_FOLDER_MODE = 0700;
constexpr size_t SHA256_HEX_DIGITS = 64;
constexpr int TEMPORARY_NAME_ATTEMPTS = 16;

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
std::string LauncherRecord::serialize(const std::vector<Entry>& entries) {
  std::string text = std::string(HEADER) + "\n";
  for (const Entry& entry : entries) {
    text += std::to_string(entry.identity.device) + "\t" + std::to_string(entry.identity.inode) +
            "\t" + entry.identity.sha256 + "\t" + escapeField(entry.disk) + "\t" +
            escapeField(entry.path) + "\n";
  }
  return text;
}

std::optional<std::vector<LauncherRecord::Entry>> LauncherRecord::parse(const std::string& text) {
  std::vector<Entry> entries;
  size_t at = 0;
  bool header = true;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // Every line ends with a line feed: a file cut short is damaged.
    if (end == std::string::npos) return std::nullopt;
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (header) {
      if (line != HEADER) return std::nullopt;
      header = false;
      continue;
    }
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
    entries.push_back({*path, LauncherIdentity{*device, *inode, std::string(sha256)}, *disk});
  }
  if (header) return std::nullopt;
  return entries;
}

void LauncherRecord::load(const std::string& desktopFolder,
                          std::optional<std::pair<std::string, std::string>>* passedOver) {
  MutexLock guard(lock_);
  if (loaded_) return;
  loaded_ = true;
  filePath_ = filePathFor(desktopFolder);
  if (!filePath_) return;
  const size_t slash = filePath_->rfind('/');
  UniqueFd folder(open(filePath_->substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  platform::RegularFile::Contents file =
      platform::RegularFile::readIn(folder.get(), filePath_->substr(slash + 1),
                                    MAXIMUM_RECORD_BYTES);
  if (file.outcome == platform::RegularFile::Outcome::MISSING) return;
  std::optional<std::vector<Entry>> entries;
  std::string why = file.reason;
  if (file.wasRead()) {
    entries = parse(file.bytes);
    if (!entries) why = "it is damaged";
  }
  if (!entries) {
    if (passedOver != nullptr) *passedOver = std::make_pair(*filePath_, why);
    return;
  }
  for (Entry& entry : *entries) entries_[entry.path] = entry;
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
  entries_[path] = Entry{path, identity, disk};
  return save(true, error);
}

bool LauncherRecord::erase(const std::string& path, int* error) {
  MutexLock guard(lock_);
  if (entries_.erase(path) == 0) return true;
  if (deferrals_ > 0) {
    unsaved_ = true;
    return true;
  }
  return save(false, error);
}

void LauncherRecord::deferErasures() {
  MutexLock guard(lock_);
  ++deferrals_;
}

bool LauncherRecord::resumeErasures(int* error) {
  MutexLock guard(lock_);
  if (deferrals_ > 0) --deferrals_;
  if (deferrals_ > 0 || !unsaved_) return true;
  return save(false, error);
}

bool LauncherRecord::save(bool flush, int* error) {
  auto fail = [error](int value) {
    if (error != nullptr) *error = value;
    return false;
  };
  if (!filePath_) return fail(ENOENT);
  const size_t slash = filePath_->rfind('/');
  const std::string folderPath = filePath_->substr(0, slash);
  if (int made = platform::FileManager::createDirectory(folderPath, STATE_FOLDER_MODE); made != 0) {
    return fail(made);
  }
  UniqueFd folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(errno);
  std::vector<Entry> all;
  for (const auto& [path, entry] : entries_) all.push_back(entry);
  const std::string text = serialize(all);
  unsaved_ = false;

  std::string temporary;
  UniqueFd file;
  for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && !file; ++attempt) {
    temporary = "." + filePath_->substr(slash + 1) + "-" + LauncherFile::temporaryName().substr(1);
    file.reset(openat(folder.get(), temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file && errno != EEXIST) break;
  }
  if (!file) return fail(errno);
  bool written = writeAll(file.get(), text) && (!flush || fsync(file.get()) == 0);
  int failure = errno;
  if (!file.close() && written) {
    written = false;
    failure = errno;
  }
  if (written &&
      renameat(folder.get(), temporary.c_str(), folder.get(), filePath_->substr(slash + 1).c_str()) !=
          0) {
    written = false;
    failure = errno;
  }
  if (!written) {
    unlinkat(folder.get(), temporary.c_str(), 0);
    return fail(failure);
  }
  return true;
}

}  // namespace quorvel
