#include "log/Logger.h"

#include <syslog.h>

#include <mutex>

#include "platform/SystemLog.h"

namespace quorvel {

namespace {

std::mutex& logLock() {
  static auto* lock = new std::mutex;  // outlives every thread that logs
  return *lock;
}

bool isOpen = false;  // guarded by logLock()

}  // namespace

void Logger::logMessage(const std::string& message, int32_t type) {
  std::lock_guard<std::mutex> lock(logLock());
  if (!isOpen) {
    platform::SystemLog::open();
    isOpen = true;
  }
  int level;
  switch (type) {
    case LOG_TYPE_INFORMATION: level = LOG_INFO; break;
    case LOG_TYPE_WARNING: level = LOG_WARNING; break;
    case LOG_TYPE_ERROR: level = LOG_ERR; break;
    default: return;
  }
  platform::SystemLog::send(level, message);
}

}  // namespace quorvel
