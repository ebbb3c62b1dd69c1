#include "log/Logger.h"

#include <syslog.h>

#include "base/Mutex.h"
#include "platform/SystemLog.h"

namespace quorvel {

namespace {

Mutex& logLock() {
  static auto* lock = new Mutex;  // outlives every thread that logs
  return *lock;
}

bool isOpen GUARDED_BY(logLock()) = false;

}  // namespace

void Logger::logMessage(const std::string& message, int32_t type) {
  MutexLock lock(logLock());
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

Logger::Batch::Batch() { platform::SystemLog::beginBatch(); }

Logger::Batch::~Batch() { platform::SystemLog::endBatch(); }

std::string Logger::ignoredFileMessage(const std::string& path, const std::string& reason) {
  return "File " + path + " is ignored: " + reason;
}

}  // namespace quorvel
