#include "platform/WakeUpPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::platform {

std::optional<WakeUpPipe> WakeUpPipe::create() {
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return std::nullopt;
  return WakeUpPipe(UniqueFd(ends[0]), UniqueFd(ends[1]));
}

void WakeUpPipe::wake() const {
  const int savedErrno = errno;
  const char byte = 1;
  ssize_t ignored = write(writeEnd_.get(), &byte, 1);
  (void)ignored;
  errno = savedErrno;
}

void WakeUpPipe::drain() const {
  char buffer[64];
  while (read(readEnd_.get(), buffer, sizeof buffer) > 0) {
  }
}

}  // namespace quorvel::platform
