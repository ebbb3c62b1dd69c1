#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::platform {

// The desktop's notification service (org.freedesktop.Notifications on the
// session bus), through GDBus: its capabilities, showing or replacing a
// notification, closing one, and the actions the user invokes.
//
// Threads: connect on the main thread, whose run loop then receives the
// service's ActionInvoked signals; the calls may come from any thread and
// wait for the answer at most CALL_TIMEOUT_MS. The connection is the
// process's shared session bus.
class NotificationService {
 public:
  using ActionHandler = std::function<void(uint32_t id, const std::string& action)>;

  static constexpr int CALL_TIMEOUT_MS = 5000;

  // The service's client on the session bus, or none without a session bus
  // (whyNot says why). Whether a service answers shows at the first call.
  // Without an action handler nothing listens for actions.
  static std::unique_ptr<NotificationService> connect(ActionHandler onAction,
                                                      std::string* whyNot);
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  // The capabilities the service lists; none when no service answers.
  std::optional<std::vector<std::string>> capabilities(std::string* whyNot = nullptr);

  struct Notification {
    uint32_t replacesId = 0;
    std::string appIcon;
    std::string summary;
    std::string body;
    // Pairs of action key and label, in order.
    std::vector<std::pair<std::string, std::string>> actions;
    std::string category;
    // 0 low, 1 normal, 2 critical; none: the server's default.
    std::optional<uint8_t> urgency;
    int32_t expireTimeout = -1;
  };
  // The id the service gave the notification; none when it did not answer.
  std::optional<uint32_t> notify(const Notification& notification, std::string* whyNot = nullptr);
  void close(uint32_t id);

 private:
  NotificationService(void* connection, ActionHandler onAction);

  void* connection_;
  unsigned subscription_ = 0;
  std::unique_ptr<ActionHandler> onAction_;
};

// The application name that every notification of ours carries.
inline constexpr const char* NOTIFICATION_APP_NAME = "Quorvel";

}  // namespace quorvel::platform
