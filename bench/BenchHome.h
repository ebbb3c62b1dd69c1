#pragma once

#include <string>

namespace quorvel::bench {

// A temporary HOME with its own XDG folders for the in-process benchmarks,
// laid out as the daemon finds them: home/Desktop named in user-dirs.dirs,
// home/.config, home/.cache, home/.local/share, and etc-xdg (the machine-wide
// folder) holding the shipped icon, so that a publication runs its icon step
// as it does in the daemon. The previous environment comes back and the
// folder goes when it is destroyed. Without the icon, publication skips the
// icon step, which shows what that step costs. One per benchmark, on the
// benchmark's thread.
class BenchHome {
 public:
  explicit BenchHome(bool withIcon = true);
  ~BenchHome();
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;

  const std::string& desktop() const { return desktop_; }
  // The number of items on the desktop.
  size_t desktopItemCount() const;

 private:
  std::string root_;
  std::string desktop_;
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
