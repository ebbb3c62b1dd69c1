#include "platform/SystemLog.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quorvel::platform {

namespace {

// Deliberately leaked: other threads may still log while the process exits.
std::mutex& observerMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

SystemLog::Observer& observer() {
  static auto* current = new SystemLog::Observer;
  return *current;
}

void notify(int level, const std::string& text, bool direct) {
  std::lock_guard<std::mutex> lock(observerMutex());
  if (observer()) observer()(level, text, direct);
}

}  // namespace

bool SystemLog::standardErrorIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char extra = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &extra) != 2) return false;
  struct stat status{};
  if (fstat(STDERR_FILENO, &status) != 0) return false;
  return status.st_dev == device && status.st_ino == inode;
}

void SystemLog::open() {
  static std::once_flag once;
  // Under systemd standard error goes to the journal, which has every entry
  // from the system log already; a copy there would show each line twice.
  std::call_once(once, [] {
    openlog("Quorvel", standardErrorIsTheJournal() ? 0 : LOG_PERROR, LOG_DAEMON);
  });
}

void SystemLog::send(int level, const std::string& text) {
  open();
  syslog(level, "%s", text.c_str());
  notify(level, text, false);
}

void SystemLog::writeLine(const std::string& text) {
  open();
  syslog(LOG_NOTICE, "%s", text.c_str());
  notify(LOG_NOTICE, text, true);
}

void SystemLog::setObserverForTesting(Observer newObserver) {
  std::lock_guard<std::mutex> lock(observerMutex());
  observer() = std::move(newObserver);
}

}  // namespace quorvel::platform
