#include "support/LogCapture.h"

#include <algorithm>

#include "platform/SystemLog.h"

namespace quorvel::testkit {

LogCapture::LogCapture(bool withTrustNotice, bool withLauncherLines) {
  platform::SystemLog::setObserverForTesting([this, withTrustNotice, withLauncherLines](
                                                 int level, const std::string& text, bool direct) {
    if (!withTrustNotice && text.rfind(TRUST_NOTICE_PREFIX, 0) == 0) return;
    if (!withLauncherLines && level == LEVEL_INFORMATION && (text.rfind(PLACED_LINE_PREFIX, 0) == 0 ||
                                             text.rfind(REMOVED_LINE_PREFIX, 0) == 0)) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({level, text, direct});
  });
}

LogCapture::~LogCapture() { platform::SystemLog::setObserverForTesting({}); }

std::vector<LogEntry> LogCapture::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::vector<std::string> LogCapture::texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& entry : entries_) texts.push_back(entry.text);
  return texts;
}

size_t LogCapture::count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::count_if(entries_.begin(), entries_.end(),
                       [&](const LogEntry& entry) { return entry.text == text; });
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace quorvel::testkit
