#pragma once

#include <string>

#include "support/TemporaryHome.h"

namespace quorvel::bench {

// The test kit's temporary HOME for the in-process benchmarks, its
// machine-wide folder holding the shipped icon, so that a publication runs
// its icon step as it does in the daemon. Without the icon, publication
// skips the icon step, which shows what that step costs. TMPDIR picks the
// file system, whose speed the file work of every figure here depends on.
// One per benchmark, on the benchmark's thread.
class BenchHome {
 public:
  explicit BenchHome(bool withIcon = true);

  const std::string& desktop() const { return home_.desktop(); }
  // The number of items on the desktop.
  size_t desktopItemCount() const { return testkit::listFolder(home_.desktop()).size(); }

 private:
  testkit::TemporaryHome home_{"quorvel-bench"};
};

// Sends standard error to /dev/null while it lives: every withdrawal and
// expiry logs a line, which the C library copies to standard error.
class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

}  // namespace quorvel::bench
