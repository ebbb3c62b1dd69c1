#include "platform/FailureNotification.h"

#include <memory>

#include <gio/gio.h>

#include "platform/NotificationService.h"

namespace quorvel::platform {

namespace {

constexpr uint8_t URGENCY_NORMAL = 1;

// Valid UTF-8 for the bus, whatever bytes the text holds.
std::string busText(const std::string& text) {
  g_autofree char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return valid;
}

}  // namespace

bool FailureNotification::send(const std::string& summary, const std::string& body,
                               std::string* whyNot) {
  std::string reason;
  std::unique_ptr<NotificationService> service = NotificationService::connect({}, &reason);
  if (!service) {
    *whyNot = "no session bus: " + reason;
    return false;
  }
  NotificationService::Notification notification;
  notification.appIcon = "dialog-error";
  notification.summary = busText(summary);
  g_autofree char* markupBody = g_markup_escape_text(busText(body).c_str(), -1);
  notification.body = markupBody;
  notification.urgency = URGENCY_NORMAL;
  if (!service->notify(notification, &reason)) {
    *whyNot = reason;
    return false;
  }
  return true;
}

}  // namespace quorvel::platform
