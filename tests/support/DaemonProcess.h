#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testkit {

// The programs the build puts beside the tests.
std::string daemonProgram();
std::string announceProgram();
std::string openProgram();

// Changes to the environment a child starts with, applied in order to the
// test's own: a value sets the variable, none removes it.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A program run as a child of the test: the real daemon, or a long-running
// quorvel-announce. It starts with every signal at its default action and
// none blocked, in a process group of its own, whatever the test runner
// left to the test; it dies with the thread that started it, so a crashed
// test leaves no process behind. Standard output and standard error go to
// one anonymous in-memory file that the test reads back at any moment, or,
// with keepStandardOutputApart, to one file each.
//
// Used from the thread that started it. Destroying a process that still runs
// kills it (SIGKILL) and reaps it.
class DaemonProcess {
 public:
  DaemonProcess() = default;
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Starts the program with the arguments; false when it cannot be started
  // (the reason in whyNot). A program that cannot be executed exits 127.
  bool start(const std::string& program, const std::vector<std::string>& arguments = {},
             const EnvironmentChanges& environment = {}, std::string* whyNot = nullptr);

  // Before start: standard output goes to a file of its own
  // (standardOutput), and output() holds standard error alone.
  void keepStandardOutputApart() { apart_ = true; }

  pid_t pid() const { return pid_; }
  // True from start until the exit has been collected by waitForExit.
  bool running() const { return pid_ > 0 && !status_; }
  bool signal(int signalNumber) const;

  // Waits until the process has ended, at most for the bound; its wait
  // status (for WIFEXITED and friends), or none when it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds bound);
  std::optional<int> status() const { return status_; }
  // Kills and reaps a running process; nothing when it has ended.
  void kill();

  // Everything the program has written so far (only to standard error,
  // when standard output is kept apart).
  std::string output() const;
  // What it wrote to standard output, when that is kept apart.
  std::string standardOutput() const;

  // The daemon's log entries so far, as its log copies them to standard
  // error ("Quorvel: TEXT", one line each): the text of each, in order. An
  // entry that holds line feeds spans several lines; the lines that follow
  // it without the prefix belong to it. Only complete lines count.
  std::vector<std::string> logEntries() const;
  size_t countEntries(const std::string& text) const;
  // Waits (with the bound) until at least `count` entries have this text.
  bool waitForEntries(const std::string& text, size_t count,
                      std::chrono::milliseconds bound = std::chrono::seconds(15)) const;
  // The same for entries that begin with a prefix.
  size_t countEntriesStartingWith(const std::string& prefix) const;
  bool waitForEntriesStartingWith(const std::string& prefix, size_t count,
                                  std::chrono::milliseconds bound = std::chrono::seconds(15)) const;
  bool waitForEntry(const std::string& text,
                    std::chrono::milliseconds bound = std::chrono::seconds(15)) const {
    return waitForEntries(text, 1, bound);
  }

 private:
  pid_t pid_ = -1;
  bool apart_ = false;
  int output_ = -1;
  int standardOutput_ = -1;
  std::optional<int> status_;
};

// Runs a program to its end, at most for the bound (then it is killed): its
// wait status, or none. Its output goes to `output` when given.
std::optional<int> runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                            std::chrono::milliseconds bound = std::chrono::seconds(20),
                            std::string* output = nullptr);

// "exited with 0", "killed by signal 2", ...: a wait status for messages.
std::string describeStatus(const std::optional<int>& status);

}  // namespace quorvel::testkit
