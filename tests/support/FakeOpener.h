#pragma once

#include <string>
#include <vector>

namespace quorvel::testkit {

// Stand-ins for the desktop's openers, "gio" and "xdg-open", and for the
// program a launcher runs, "quorvel-open" (program()): small shell scripts
// in <folder>/bin that record each call (their name, then their arguments)
// and exit. While the object lives, that folder comes first on
// PATH, or is all of PATH when gio is to be missing (a real gio elsewhere
// must not be found); the previous PATH comes back at destruction.
//
// One at a time per process; the calls are read back exactly, any byte but
// NUL included.
class FakeOpener {
 public:
  enum class Gio { Succeeds, Fails, Missing };

  // folder must exist and lie outside the tree a test compares.
  explicit FakeOpener(const std::string& folder, Gio gio = Gio::Succeeds);
  ~FakeOpener();
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;

  // The recording stand-in for quorvel-open, by its absolute path.
  std::string program() const { return bin_ + "/quorvel-open"; }

  // Every call so far, in order: {program, argument...}.
  std::vector<std::vector<std::string>> calls() const;

  // Runs an executable file directly (no shell in between) in the working
  // folder, with the current environment; its exit status, or -1.
  static int runProgram(const std::string& path, const std::string& workingFolder);

 private:
  std::string bin_;
  std::string log_;
  std::string savedPath_;
  bool hadPath_ = false;
};

// Every item below root, as relative paths, sorted: folders end in "/",
// symlinks in "@". For before-and-after comparisons of a whole tree.
std::vector<std::string> listTree(const std::string& root);

}  // namespace quorvel::testkit
