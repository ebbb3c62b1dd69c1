#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/FileManager.h"

namespace quorvel::platform {

namespace {

// Closes the descriptor when the read is done, whichever way it ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

RegularFile::Contents failure(RegularFile::Outcome outcome, std::string reason) {
  RegularFile::Contents contents;
  contents.outcome = outcome;
  contents.reason = std::move(reason);
  return contents;
}

std::string tooLarge(size_t maxBytes) {
  return "it is larger than " + std::to_string(maxBytes) + " bytes";
}

}  // namespace

RegularFile::Contents RegularFile::read(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) return failure(Outcome::MISSING, "");
    return failure(Outcome::UNREADABLE, FileManager::errorText(error));
  }
  struct stat info {};
  if (fstat(file.fd, &info) != 0) return failure(Outcome::UNREADABLE, FileManager::errorText(errno));
  if (!S_ISREG(info.st_mode)) return failure(Outcome::NOT_REGULAR, "it is not a regular file");
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > maxBytes) {
    return failure(Outcome::TOO_LARGE, tooLarge(maxBytes));
  }

  Contents contents;
  // One byte more than fstat promised shows a file that grew meanwhile.
  contents.bytes.resize(static_cast<size_t>(info.st_size) + 1);
  size_t filled = 0;
  while (true) {
    if (filled == contents.bytes.size()) {
      if (filled > maxBytes) return failure(Outcome::TOO_LARGE, tooLarge(maxBytes));
      // The file grew after fstat; read on, up to one byte past the cap.
      contents.bytes.resize(std::min(contents.bytes.size() * 2, maxBytes + 1));
    }
    ssize_t count = ::read(file.fd, contents.bytes.data() + filled, contents.bytes.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return failure(Outcome::UNREADABLE, FileManager::errorText(errno));
    if (count == 0) break;
    filled += static_cast<size_t>(count);
  }
  if (filled > maxBytes) return failure(Outcome::TOO_LARGE, tooLarge(maxBytes));
  contents.bytes.resize(filled);
  contents.outcome = Outcome::READ;
  return contents;
}

}  // namespace quorvel::platform
