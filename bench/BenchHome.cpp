#include "BenchHome.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace quorvel::bench {

BenchHome::BenchHome(bool withIcon) {
  if (!withIcon) return;
  std::error_code ignored;
  std::filesystem::create_directories(home_.localSupport(), ignored);
  std::filesystem::copy_file(QUORVEL_SOURCE_DIR "/packaging/xdg/Quorvel/icon.ico",
                             home_.localSupport() + "/icon.ico", ignored);
}

QuietStderr::QuietStderr() : saved_(dup(STDERR_FILENO)) {
  std::fflush(stderr);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDERR_FILENO);
    close(null);
  }
}

QuietStderr::~QuietStderr() {
  std::fflush(stderr);
  if (saved_ >= 0) {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
}

}  // namespace quorvel::bench
