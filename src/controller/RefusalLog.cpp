#include "controller/RefusalLog.h"

#include <utility>

#include "log/Logger.h"

namespace quorvel {

RefusalLog::RefusalLog(std::string reason, int32_t logType,
                       std::chrono::duration<double> period)
    : reason_(std::move(reason)),
      logType_(logType),
      period_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(period)) {}

void RefusalLog::refuse(Date now, const std::string& sender, const std::string& detail) {
  MutexLock guard(lock_);
  ++refusedSinceLine_;
  lastSender_ = sender;
  lastDetail_ = detail;
  if (senders_.size() < COUNTED_HOSTS) {
    senders_.insert(sender);
  } else if (senders_.count(sender) == 0) {
    moreSenders_ = true;
  }
  if (isDue(now)) writeLine(now);
}

void RefusalLog::writeIfDue(Date now) {
  MutexLock guard(lock_);
  if (refusedSinceLine_ != 0 && isDue(now)) writeLine(now);
}

void RefusalLog::writePending(Date now) {
  MutexLock guard(lock_);
  if (refusedSinceLine_ != 0) writeLine(now);
}

bool RefusalLog::isDue(Date now) const {
  // A clock that went back counts as a period gone by, so that the line
  // cannot be held back for as long as the clock was set back.
  return !lastLine_ || now < *lastLine_ || now - *lastLine_ >= period_;
}

void RefusalLog::writeLine(Date now) {
  std::string line = reason_ + lastDetail_ + " (" + std::to_string(refusedSinceLine_) +
                     " refused since the last such line, the last from " + lastSender_;
  if (moreSenders_) {
    line += ", from more than " + std::to_string(COUNTED_HOSTS) + " hosts";
  } else if (senders_.size() > 1) {
    line += ", from " + std::to_string(senders_.size()) + " hosts";
  }
  line += ")";
  Logger::logMessage(line, logType_);
  lastLine_ = now;
  refusedSinceLine_ = 0;
  senders_.clear();
  moreSenders_ = false;
}

}  // namespace quorvel
