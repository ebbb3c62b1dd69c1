#include "platform/FailureNotification.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/TextRules.h"
#include "platform/NotificationService.h"

namespace quorvel::platform {

namespace {

constexpr uint8_t URGENCY_NORMAL = 1;

}  // namespace

bool FailureNotification::send(const std::string& summary, const std::string& body,
                               std::string* whyNot) {
  std::string reason;
  std::unique_ptr<NotificationService> service = NotificationService::connect({}, &reason);
  if (!service) {
    *whyNot = "no session bus: " + reason;
    return false;
  }
  // A server that reads no markup shows an entity as it stands, so the body
  // is escaped only for one that does. One that cannot say would not take
  // the notification either.
  std::optional<std::vector<std::string>> capabilities = service->capabilities(&reason);
  if (!capabilities) {
    *whyNot = reason;
    return false;
  }
  const bool markup =
      std::find(capabilities->begin(), capabilities->end(), "body-markup") != capabilities->end();
  NotificationService::Notification notification;
  notification.appIcon = "dialog-error";
  notification.summary = makeValidUtf8(summary);
  notification.body = markup ? escapeMarkup(makeValidUtf8(body)) : makeValidUtf8(body);
  notification.urgency = URGENCY_NORMAL;
  if (!service->notify(notification, &reason)) {
    *whyNot = reason;
    return false;
  }
  return true;
}

}  // namespace quorvel::platform
