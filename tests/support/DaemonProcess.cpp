#include "support/DaemonProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/Wait.h"

extern char** environ;

namespace quorvel::testkit {

namespace {

constexpr const char* LOG_PREFIX = "Quorvel: ";

std::vector<std::string> environmentWith(const EnvironmentChanges& changes) {
  std::vector<std::pair<std::string, std::string>> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  for (const auto& change : changes) {
    const std::string& name = change.first;
    std::erase_if(variables, [&name](const auto& variable) { return variable.first == name; });
    if (change.second) variables.emplace_back(name, *change.second);
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string daemonProgram() { return std::string(QUORVEL_BIN_DIR) + "/quorvel"; }
std::string announceProgram() { return std::string(QUORVEL_BIN_DIR) + "/quorvel-announce"; }
std::string openProgram() { return std::string(QUORVEL_BIN_DIR) + "/quorvel-open"; }

namespace {

// Everything in a file that a child writes to, without moving the shared
// offset that it writes at.
std::string contentsOf(int fd) {
  if (fd < 0) return std::string();
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size <= 0) return std::string();
  std::string text(static_cast<size_t>(info.st_size), '\0');
  ssize_t length = pread(fd, text.data(), text.size(), 0);
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

}  // namespace

DaemonProcess::~DaemonProcess() {
  kill();
  if (output_ >= 0) close(output_);
  if (standardOutput_ >= 0) close(standardOutput_);
}

bool DaemonProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                          const EnvironmentChanges& environment, std::string* whyNot) {
  auto fail = [whyNot](const std::string& reason) {
    if (whyNot != nullptr) *whyNot = reason + ": " + std::strerror(errno);
    return false;
  };
  if (pid_ > 0) {
    errno = EBUSY;
    return fail("already started");
  }
  output_ = memfd_create("quorvel-child-output", MFD_CLOEXEC);
  if (output_ < 0) return fail("memfd_create");
  if (apart_) {
    standardOutput_ = memfd_create("quorvel-child-stdout", MFD_CLOEXEC);
    if (standardOutput_ < 0) return fail("memfd_create");
  }

  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a child of a threaded process.
  std::vector<std::string> argumentTexts = {program};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environmentTexts = environmentWith(environment);
  std::vector<char*> argv = pointersTo(argumentTexts);
  std::vector<char*> envp = pointersTo(environmentTexts);
  const pid_t parent = getpid();

  pid_t child = fork();
  if (child < 0) return fail("fork");
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    setpgid(0, 0);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int number = 1; number < NSIG; ++number) sigaction(number, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int input = open("/dev/null", O_RDONLY);
    if (input >= 0 && input != 0) dup2(input, 0);
    dup2(standardOutput_ >= 0 ? standardOutput_ : output_, 1);
    dup2(output_, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  pid_ = child;
  status_.reset();
  return true;
}

bool DaemonProcess::signal(int signalNumber) const {
  return running() && ::kill(pid_, signalNumber) == 0;
}

std::optional<int> DaemonProcess::waitForExit(std::chrono::milliseconds bound) {
  if (pid_ <= 0 || status_) return status_;
  waitFor(
      [this] {
        int status = 0;
        pid_t reaped = waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) status_ = status;
        return status_.has_value() || (reaped < 0 && errno != EINTR);
      },
      bound);
  return status_;
}

void DaemonProcess::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
}

std::string DaemonProcess::output() const { return contentsOf(output_); }

std::string DaemonProcess::standardOutput() const { return contentsOf(standardOutput_); }

std::vector<std::string> DaemonProcess::logEntries() const {
  const std::string text = output();
  const std::string prefix = LOG_PREFIX;
  std::vector<std::string> entries;
  size_t begin = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    if (line.compare(0, prefix.size(), prefix) == 0) {
      entries.push_back(line.substr(prefix.size()));
    } else if (!entries.empty()) {
      entries.back() += "\n" + line;
    } else {
      entries.push_back(line);
    }
  }
  return entries;
}

size_t DaemonProcess::countEntries(const std::string& text) const {
  size_t count = 0;
  for (const std::string& entry : logEntries()) count += entry == text ? 1 : 0;
  return count;
}

size_t DaemonProcess::countEntriesStartingWith(const std::string& prefix) const {
  size_t count = 0;
  for (const std::string& entry : logEntries()) count += entry.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

bool DaemonProcess::waitForEntriesStartingWith(const std::string& prefix, size_t count,
                                               std::chrono::milliseconds bound) const {
  return waitFor([&] { return countEntriesStartingWith(prefix) >= count; }, bound);
}

bool DaemonProcess::waitForEntries(const std::string& text, size_t count,
                                   std::chrono::milliseconds bound) const {
  return waitFor([&] { return countEntries(text) >= count; }, bound);
}

std::optional<int> runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                            std::chrono::milliseconds bound, std::string* output) {
  DaemonProcess process;
  if (!process.start(program, arguments)) return std::nullopt;
  std::optional<int> status = process.waitForExit(bound);
  if (output != nullptr) *output = process.output();
  return status;
}

std::string describeStatus(const std::optional<int>& status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exited with " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
  return "wait status " + std::to_string(*status);
}

}  // namespace quorvel::testkit
