#include "platform/SmallFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::platform {

namespace {

std::optional<std::string> failWith(int value, int* error) {
  if (error != nullptr) *error = value;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> readSmallRegularFile(int folder, const std::string& name,
                                                size_t maxBytes, int* error) {
  int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failWith(errno, error);
  struct stat info{};
  if (fstat(fd, &info) != 0) {
    int saved = errno;
    close(fd);
    return failWith(saved, error);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return failWith(EINVAL, error);
  }
  if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
    close(fd);
    return failWith(EFBIG, error);
  }
  // Read one byte beyond the limit: a file that grew since fstat is refused.
  std::string contents(maxBytes + 1, '\0');
  size_t filled = 0;
  while (filled < contents.size()) {
    ssize_t got = read(fd, contents.data() + filled, contents.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      return failWith(saved, error);
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  close(fd);
  if (filled > maxBytes) return failWith(EFBIG, error);
  contents.resize(filled);
  return contents;
}

}  // namespace quorvel::platform
