#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::platform {

// The desktop's notification service (org.freedesktop.Notifications) on the
// session bus, through GDBus: its capabilities, showing or replacing a
// notification, closing one, and what the service and the bus say back (an
// action the user invoked, a notification that was closed, a new owner of
// the service's name).
//
// Two ways to call. The asynchronous calls never wait: each answer, and
// every signal, arrives on the run loop of the thread that connected, and a
// call that has no answer within its bound fails as unanswered. The
// synchronous calls, for a short-lived program, wait at most
// CALL_TIMEOUT_MS. The connection is the process's shared session bus.
//
// Threads: use an instance only on the thread that connected it. Its
// destruction drops the answers still to come; their handlers never run.
class NotificationService {
 public:
  using ActionHandler = std::function<void(uint32_t id, const std::string& action)>;
  struct Handlers {
    ActionHandler onAction;
    // NotificationClosed: the notification expired, was dismissed or closed.
    std::function<void(uint32_t id)> onClosed;
    // The service's name got an owner (true) or lost it (false).
    std::function<void(bool owned)> onOwnerChanged;
  };

  static constexpr int CALL_TIMEOUT_MS = 5000;

  // The service's client on the session bus, or none without a session bus
  // (whyNot says why). Whether a service answers shows at the first call.
  // Without a handler nothing listens for that signal.
  static std::unique_ptr<NotificationService> connect(Handlers handlers, std::string* whyNot);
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

  // Why an asynchronous call came back without an answer. `unanswered`:
  // nobody is there to answer (the name has no owner and none can be
  // started, or no answer came within the bound), as against a service that
  // answered with a refusal of this one call.
  struct Failure {
    bool unanswered = false;
    std::string message;
  };
  using CapabilitiesAnswer =
      std::function<void(std::optional<std::vector<std::string>> capabilities, const Failure&)>;
  using NotifyAnswer = std::function<void(std::optional<uint32_t> id, const Failure&)>;
  void requestCapabilities(int timeoutMs, CapabilitiesAnswer answer);
  void requestNotify(const Notification& notification, int timeoutMs, NotifyAnswer answer);
  // Sends the request and waits for nothing; a notification that is gone
  // already is no failure worth a word.
  void close(uint32_t id);
  // Hands what waits to be sent to the bus, waiting at most a moment.
  void flush();

 private:
  NotificationService(void* connection, Handlers handlers);
  // An asynchronous call of the service's; parameters is a floating
  // GVariant* or null, the reply a GVariant* of type replyType, or null on
  // failure.
  void callService(const char* method, void* parameters, const char* replyType, int timeoutMs,
                   std::function<void(void* reply, const Failure&)> answer);

  void* connection_;
  void* cancellable_;
  std::vector<unsigned> subscriptions_;
  std::shared_ptr<Handlers> handlers_;
};

// The application name that every notification of ours carries.
inline constexpr const char* NOTIFICATION_APP_NAME = "Quorvel";

}  // namespace quorvel::platform
