#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/UniqueFd.h"
#include "platform/FileManager.h"

namespace quorvel::platform {

namespace {

RegularFile::Contents failure(RegularFile::Outcome outcome, int error, std::string reason) {
  RegularFile::Contents contents;
  contents.outcome = outcome;
  contents.error = error;
  contents.reason = std::move(reason);
  return contents;
}

RegularFile::Contents tooLarge(size_t maxBytes) {
  return failure(RegularFile::Outcome::TOO_LARGE, EFBIG,
                 "it is larger than " + std::to_string(maxBytes) + " bytes");
}

RegularFile::Contents notRegular(int error) {
  return failure(RegularFile::Outcome::NOT_REGULAR, error, "it is not a regular file");
}

// What open gave, checked and read.
RegularFile::Contents readOpened(int openResult, bool symlinkRefused, size_t maxBytes) {
  using Outcome = RegularFile::Outcome;
  UniqueFd file(openResult);
  if (!file) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return failure(Outcome::MISSING, error, "");
    if (error == ELOOP && symlinkRefused) return notRegular(ELOOP);
    return failure(Outcome::UNREADABLE, error, FileManager::errorText(error));
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0) {
    const int error = errno;
    return failure(Outcome::UNREADABLE, error, FileManager::errorText(error));
  }
  if (!S_ISREG(info.st_mode)) return notRegular(EINVAL);
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > maxBytes) {
    return tooLarge(maxBytes);
  }

  RegularFile::Contents contents;
  // One byte more than fstat promised shows a file that grew meanwhile.
  contents.bytes.resize(static_cast<size_t>(info.st_size) + 1);
  size_t filled = 0;
  while (true) {
    if (filled == contents.bytes.size()) {
      if (filled > maxBytes) return tooLarge(maxBytes);
      // The file grew after fstat; read on, up to one byte past the cap.
      contents.bytes.resize(std::min(contents.bytes.size() * 2, maxBytes + 1));
    }
    ssize_t count =
        ::read(file.get(), contents.bytes.data() + filled, contents.bytes.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error = errno;
      return failure(Outcome::UNREADABLE, error, FileManager::errorText(error));
    }
    if (count == 0) break;
    filled += static_cast<size_t>(count);
  }
  if (filled > maxBytes) return tooLarge(maxBytes);
  contents.bytes.resize(filled);
  contents.outcome = Outcome::READ;
  return contents;
}

// O_NONBLOCK: opening a FIFO for reading would wait for a writer.
constexpr int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

}  // namespace

RegularFile::Contents RegularFile::read(const std::string& path, size_t maxBytes) {
  return readOpened(open(path.c_str(), OPEN_FLAGS), false, maxBytes);
}

RegularFile::Contents RegularFile::readIn(int folder, const std::string& name, size_t maxBytes) {
  return readOpened(openat(folder, name.c_str(), OPEN_FLAGS | O_NOFOLLOW), true, maxBytes);
}

}  // namespace quorvel::platform
