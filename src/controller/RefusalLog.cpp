#include "controller/RefusalLog.h"

#include <chrono>
#include <utility>

#include "log/Logger.h"

namespace quorvel {

namespace {

constexpr std::chrono::seconds REFUSAL_LINE_INTERVAL{60};

}  // namespace

RefusalLog::RefusalLog(std::string reason) : reason_(std::move(reason)) {}

void RefusalLog::refuse(Date now) {
  platform::MutexLock guard(lock_);
  ++refusedSinceLine_;
  // A clock that went back counts as a minute gone by, so that the line
  // cannot be held back for as long as the clock was set back.
  if (lastLine_ && now >= *lastLine_ && now - *lastLine_ < REFUSAL_LINE_INTERVAL) return;
  Logger::logMessage(reason_ + " (" + std::to_string(refusedSinceLine_) +
                         " refused since the last such line)",
                     LOG_TYPE_ERROR);
  lastLine_ = now;
  refusedSinceLine_ = 0;
}

}  // namespace quorvel
