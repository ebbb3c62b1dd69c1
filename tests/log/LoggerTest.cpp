#include "log/Logger.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/SystemLog.h"
#include "support/TempHome.h"

namespace quorvel {
namespace {

constexpr int CHILD_CANNOT_ISOLATE = 77;

// What one child process sent to the system log and wrote to stderr.
struct ChildLog {
  std::vector<std::string> datagrams;  // raw syslog datagrams, in order
  std::string standardError;
};

// Runs `body` in a child process whose /dev is a private folder holding the
// test's own datagram socket as /dev/log, so every syslog entry of the child
// comes to the test instead of the machine's log. Skips the calling test
// when the mount namespace cannot be made.
ChildLog logFromIsolatedChild(void (*body)(), std::string* skipReason) {
  ChildLog result;
  char pattern[] = "/tmp/quorvel-log-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *skipReason = "mkdtemp failed";
    return result;
  }
  const std::string folder = pattern;
  const std::string socketPath = folder + "/log";

  int server = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  int errPipe[2];
  EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);

  pid_t child = fork();
  if (child == 0) {
    dup2(errPipe[1], STDERR_FILENO);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(folder.c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0) {
      _exit(CHILD_CANNOT_ISOLATE);
    }
    body();
    _exit(0);
  }
  close(errPipe[1]);
  char buffer[65536];
  ssize_t n;
  while ((n = read(errPipe[0], buffer, sizeof buffer)) > 0) result.standardError.append(buffer, n);
  close(errPipe[0]);

  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == CHILD_CANNOT_ISOLATE) {
    *skipReason = "cannot make a private mount namespace with /dev/log of its own (needs root or CAP_SYS_ADMIN)";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    while ((n = recv(server, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      result.datagrams.emplace_back(buffer, n);
    }
  }
  close(server);
  quorvel::testkit::removeTree(folder);
  return result;
}

// The priority and the text of a syslog datagram: "<PRI>TIMESTAMP Quorvel: TEXT".
std::pair<int, std::string> parseDatagram(const std::string& datagram) {
  EXPECT_EQ(datagram[0], '<');
  size_t close = datagram.find('>');
  int priority = std::stoi(datagram.substr(1, close - 1));
  const std::string tag = " Quorvel: ";
  size_t at = datagram.find(tag);
  EXPECT_NE(at, std::string::npos) << datagram;
  return {priority, datagram.substr(at + tag.size())};
}

void logTheTable() {
  // Types Logger does not know are dropped.
  Logger::logMessage("dropped on the first call", 7);
  Logger::logMessage("information", LOG_TYPE_INFORMATION);
  Logger::logMessage("warning", LOG_TYPE_WARNING);
  Logger::logMessage("error", LOG_TYPE_ERROR);
  Logger::logMessage("dropped as well", -1);
  Logger::logMessage("100% of %@ %d %lf %s %n", LOG_TYPE_INFORMATION);
  Logger::logMessage("Received event message\nline two\nline three",
                     LOG_TYPE_INFORMATION);
  platform::SystemLog::writeLine("console line");
}

TEST(LoggerTest, SendsEachTypeAtItsLevelVerbatim) {
  std::string skip;
  ChildLog log = logFromIsolatedChild(&logTheTable, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;

  // The priority on the wire is the facility (daemon) and the level.
  const std::vector<std::pair<int, std::string>> expected = {
      {LOG_DAEMON | LOG_INFO, "information"},
      {LOG_DAEMON | LOG_WARNING, "warning"},
      {LOG_DAEMON | LOG_ERR, "error"},
      {LOG_DAEMON | LOG_INFO, "100% of %@ %d %lf %s %n"},
      {LOG_DAEMON | LOG_INFO, "Received event message\nline two\nline three"},
      {LOG_DAEMON | LOG_NOTICE, "console line"},
  };
  std::vector<std::pair<int, std::string>> received;
  for (const auto& datagram : log.datagrams) received.push_back(parseDatagram(datagram));
  EXPECT_EQ(received, expected);

  EXPECT_EQ(log.standardError,
            "Quorvel: information\n"
            "Quorvel: warning\n"
            "Quorvel: error\n"
            "Quorvel: 100% of %@ %d %lf %s %n\n"
            "Quorvel: Received event message\nline two\nline three\n"
            "Quorvel: console line\n");
}

void logABatch() {
  Logger::Batch outer;
  {
    Logger::Batch inner;
    for (int i = 0; i < 5; ++i) Logger::logMessage("line " + std::to_string(i), LOG_TYPE_INFORMATION);
  }
  platform::SystemLog::writeLine("console line");
  Logger::logMessage("warning", LOG_TYPE_WARNING);
}

// Lines logged in a batch (nested) reach the system log and standard error
// whole, each once, in their order. (The test's socket takes about ten
// datagrams before a sender blocks, so the batch stays short.)
TEST(LoggerTest, BatchedLinesArriveWholeAndInOrder) {
  std::string skip;
  ChildLog log = logFromIsolatedChild(&logABatch, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::vector<std::pair<int, std::string>> expected;
  std::string standardError;
  for (int i = 0; i < 5; ++i) {
    expected.emplace_back(LOG_DAEMON | LOG_INFO, "line " + std::to_string(i));
  }
  expected.emplace_back(LOG_DAEMON | LOG_NOTICE, "console line");
  expected.emplace_back(LOG_DAEMON | LOG_WARNING, "warning");
  std::vector<std::pair<int, std::string>> received;
  for (const auto& datagram : log.datagrams) received.push_back(parseDatagram(datagram));
  EXPECT_EQ(received, expected);
  for (const auto& [priority, text] : expected) standardError += "Quorvel: " + text + "\n";
  EXPECT_EQ(log.standardError, standardError);
}

// Names standard error (or, when `other` is true, another open file) as
// the journal stream, the way systemd sets JOURNAL_STREAM for a service.
void nameJournalStream(bool other) {
  struct stat status{};
  int fd = other ? STDIN_FILENO : STDERR_FILENO;
  if (fstat(fd, &status) != 0) _exit(1);
  const std::string value =
      std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  setenv("JOURNAL_STREAM", value.c_str(), 1);
}

void logUnderTheJournal() {
  nameJournalStream(false);
  Logger::logMessage("information", LOG_TYPE_INFORMATION);
  platform::SystemLog::writeLine("console line");
}

void logBesideAnotherJournalStream() {
  nameJournalStream(true);
  Logger::logMessage("information", LOG_TYPE_INFORMATION);
  platform::SystemLog::writeLine("console line");
}

void logWithAGarbledJournalStream() {
  setenv("JOURNAL_STREAM", "not a stream", 1);
  Logger::logMessage("information", LOG_TYPE_INFORMATION);
  platform::SystemLog::writeLine("console line");
}

// When standard error is the journal, each entry reaches it once, from the
// system log; the copy is left out. Any other stream gets the copy as before.
TEST(LoggerTest, LeavesOutTheStandardErrorCopyOnlyWhenItIsTheJournal) {
  struct Case {
    const char* name;
    void (*body)();
    std::string standardError;
  };
  const std::vector<Case> cases = {
      {"standard error is the journal", &logUnderTheJournal, ""},
      {"the journal is another file", &logBesideAnotherJournalStream,
       "Quorvel: information\nQuorvel: console line\n"},
      {"JOURNAL_STREAM is not DEVICE:INODE", &logWithAGarbledJournalStream,
       "Quorvel: information\nQuorvel: console line\n"},
  };
  for (const Case& c : cases) {
    std::string skip;
    ChildLog log = logFromIsolatedChild(c.body, &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    std::vector<std::string> texts;
    for (const auto& datagram : log.datagrams) texts.push_back(parseDatagram(datagram).second);
    EXPECT_EQ(texts, (std::vector<std::string>{"information", "console line"})) << c.name;
    EXPECT_EQ(log.standardError, c.standardError) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
