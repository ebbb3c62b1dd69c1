#include "formats/RecordJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/UniqueFd.h"
#include "platform/FileManager.h"
#include "formats/LauncherFile.h"

namespace quorvel {

namespace {

constexpr mode_t STATE_FOLDER_MODE = 0700;
constexpr int TEMPORARY_NAME_ATTEMPTS = 16;
constexpr std::string_view ADDED = "+ ";
constexpr std::string_view REMOVED = "- ";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

RecordJournal::RecordJournal(std::string path, std::string header)
    : path_(std::move(path)), header_(std::move(header)) {}

std::optional<std::vector<std::string>> RecordJournal::replay(
    const std::string& text, const std::string& header,
    const std::vector<std::string>& acceptedHeaders, bool* rewrite) {
  bool mustRewrite = false;
  // The lines in the order they were added, a removed one left as a gap;
  // for each text, where it stands, the latest last.
  std::vector<std::optional<std::string>> lines;
  std::unordered_map<std::string, std::vector<size_t>> at;
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // Cut short while it was appended: that change never happened.
      mustRewrite = true;
      break;
    }
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (first) {
      first = false;
      if (line == header) continue;
      if (std::find(acceptedHeaders.begin(), acceptedHeaders.end(), line) ==
          acceptedHeaders.end()) {
        return std::nullopt;
      }
      mustRewrite = true;
      continue;
    }
    if (startsWith(line, REMOVED)) {
      auto found = at.find(std::string(line.substr(REMOVED.size())));
      if (found != at.end() && !found->second.empty()) {
        lines[found->second.back()].reset();
        found->second.pop_back();
      }
      continue;
    }
    std::string added;
    if (startsWith(line, ADDED)) {
      added = line.substr(ADDED.size());
    } else {
      // The whole-file form of before.
      added = line;
      mustRewrite = true;
    }
    at[added].push_back(lines.size());
    lines.emplace_back(std::move(added));
  }
  if (first) return std::nullopt;
  std::vector<std::string> live;
  for (auto& line : lines) {
    if (line) live.push_back(std::move(*line));
  }
  if (rewrite != nullptr) *rewrite = mustRewrite;
  return live;
}

void RecordJournal::loaded(size_t fileBytes, const std::vector<std::string>& live, bool rewrite) {
  fileBytes_ = fileBytes;
  liveBytes_ = header_.size() + 1;
  for (const std::string& line : live) liveBytes_ += entryBytes(line);
  mustRewrite_ = rewrite;
}

bool RecordJournal::append(const std::vector<std::string>& added,
                           const std::vector<std::string>& removed, bool flush,
                           const std::function<std::vector<std::string>()>& live, int* error) {
  for (const std::string& line : added) liveBytes_ += entryBytes(line);
  for (const std::string& line : removed) liveBytes_ -= std::min(liveBytes_, entryBytes(line));
  if (added.empty() && removed.empty()) return true;
  if (mustRewrite_) return rewrite(live(), error);

  UniqueFd file(open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  // A record that is gone (or was never written) is written whole.
  if (!file) return rewrite(live(), error);
  std::string text;
  for (const std::string& line : removed) text.append(REMOVED).append(line).append("\n");
  for (const std::string& line : added) text.append(ADDED).append(line).append("\n");
  bool written = writeAll(file.get(), text) && (!flush || fdatasync(file.get()) == 0);
  int failure = errno;
  if (!file.close() && written) {
    written = false;
    failure = errno;
  }
  if (!written) {
    // Part of the text may be in the file: the next change writes it anew.
    mustRewrite_ = true;
    if (error != nullptr) *error = failure;
    return false;
  }
  fileBytes_ += text.size();
  if (fileBytes_ > 2 * liveBytes_ && fileBytes_ > MINIMUM_COMPACTION_BYTES) {
    // The appended change holds already; a failed compaction only leaves
    // the file larger than it need be.
    (void)rewrite(live(), nullptr);
  }
  return true;
}

bool RecordJournal::rewrite(const std::vector<std::string>& live, int* error) {
  auto fail = [error](int value) {
    if (error != nullptr) *error = value;
    return false;
  };
  const size_t slash = path_.rfind('/');
  if (slash == std::string::npos) return fail(ENOENT);
  const std::string folderPath = path_.substr(0, slash);
  const std::string name = path_.substr(slash + 1);
  if (int made = platform::FileManager::createDirectory(folderPath, STATE_FOLDER_MODE); made != 0) {
    return fail(made);
  }
  UniqueFd folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(errno);
  std::string text = header_ + "\n";
  for (const std::string& line : live) text.append(ADDED).append(line).append("\n");

  std::string temporary;
  UniqueFd file;
  for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && !file; ++attempt) {
    temporary = "." + name + "-" + LauncherFile::temporaryName().substr(1);
    file.reset(openat(folder.get(), temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file && errno != EEXIST) break;
  }
  if (!file) return fail(errno);
  // Always flushed: it replaces lines that earlier appends flushed.
  bool written = writeAll(file.get(), text) && fdatasync(file.get()) == 0;
  int failure = errno;
  if (!file.close() && written) {
    written = false;
    failure = errno;
  }
  if (written && renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
    written = false;
    failure = errno;
  }
  if (!written) {
    unlinkat(folder.get(), temporary.c_str(), 0);
    mustRewrite_ = true;
    return fail(failure);
  }
  fileBytes_ = text.size();
  liveBytes_ = text.size();
  mustRewrite_ = false;
  return true;
}

}  // namespace quorvel
