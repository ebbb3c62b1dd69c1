#include "platform/SystemLog.h"

#include <syslog.h>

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

void SystemLog::open() {
  static std::once_flag once;
  std::call_once(once, [] { openlog("Quorvel", LOG_PERROR, LOG_DAEMON); });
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
