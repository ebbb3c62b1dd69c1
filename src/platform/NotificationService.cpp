#include "platform/NotificationService.h"

#include <gio/gio.h>

#include "base/TextRules.h"

namespace quorvel::platform {

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";

constexpr const char* BUS_SERVICE = "org.freedesktop.DBus";
constexpr const char* BUS_OBJECT = "/org/freedesktop/DBus";

using Handlers = NotificationService::Handlers;

void onAction(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
              const gchar* /*interface*/, const gchar* /*signal*/, GVariant* parameters,
              gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  (*static_cast<std::shared_ptr<Handlers>*>(data))->onAction(id, action != nullptr ? action : "");
}

void onClosed(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
              const gchar* /*interface*/, const gchar* /*signal*/, GVariant* parameters,
              gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0;
  guint32 reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  (*static_cast<std::shared_ptr<Handlers>*>(data))->onClosed(id);
}

void onOwnerChanged(GDBusConnection* /*connection*/, const gchar* /*sender*/,
                    const gchar* /*path*/, const gchar* /*interface*/, const gchar* /*signal*/,
                    GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* name = nullptr;
  const gchar* oldOwner = nullptr;
  const gchar* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
  if (g_strcmp0(name, SERVICE) != 0) return;
  (*static_cast<std::shared_ptr<Handlers>*>(data))->onOwnerChanged(newOwner != nullptr && newOwner[0] != '\0');
}

// Whether a failed call means that nobody is there to answer: no owner and
// none to start, a service that cannot be started, one that went away, or
// no answer in time.
bool unanswered(const GError* error) {
  if (error->domain == G_IO_ERROR) {
    return error->code == G_IO_ERROR_TIMED_OUT || error->code == G_IO_ERROR_CLOSED;
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  return false;
}

NotificationService::Failure failureOf(const GError* error) {
  NotificationService::Failure failure;
  if (error == nullptr) {
    failure.message = "no answer";
    return failure;
  }
  failure.unanswered = unanswered(error);
  g_autoptr(GError) copy = g_error_copy(error);
  g_dbus_error_strip_remote_error(copy);
  failure.message = copy->message;
  return failure;
}

GDBusConnection* bus(void* connection) { return static_cast<GDBusConnection*>(connection); }

std::vector<std::string> capabilityList(GVariant* reply) {
  std::vector<std::string> result;
  g_autoptr(GVariantIter) iter = nullptr;
  g_variant_get(reply, "(as)", &iter);
  const gchar* capability = nullptr;
  while (g_variant_iter_next(iter, "&s", &capability)) result.emplace_back(capability);
  return result;
}

// Notify's arguments, floating; none when a text is not UTF-8 or holds a
// NUL byte, which a D-Bus string cannot carry: the caller makes them so, and
// a text that is not is refused here rather than taking the process down.
GVariant* notifyParameters(const NotificationService::Notification& notification,
                           std::string* whyNot) {
  for (const std::string* text : {&notification.summary, &notification.body,
                                  &notification.appIcon}) {
    if (!isValidUtf8(*text) || text->find('\0') != std::string::npos) {
      if (whyNot) *whyNot = "a text is not UTF-8";
      return nullptr;
    }
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& [key, label] : notification.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (notification.urgency) {
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(*notification.urgency));
  }
  if (!notification.category.empty()) {
    g_variant_builder_add(&hints, "{sv}", "category",
                          g_variant_new_string(notification.category.c_str()));
  }
  return g_variant_new("(susssasa{sv}i)", NOTIFICATION_APP_NAME, notification.replacesId,
                       notification.appIcon.c_str(), notification.summary.c_str(),
                       notification.body.c_str(), &actions, &hints, notification.expireTimeout);
}

}  // namespace

std::unique_ptr<NotificationService> NotificationService::connect(Handlers handlers,
                                                                  std::string* whyNot) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    if (whyNot) *whyNot = error != nullptr ? error->message : "no session bus";
    return nullptr;
  }
  return std::unique_ptr<NotificationService>(
      new NotificationService(connection, std::move(handlers)));
}

NotificationService::NotificationService(void* connection, Handlers handlers)
    : connection_(connection),
      cancellable_(g_cancellable_new()),
      handlers_(std::make_shared<Handlers>(std::move(handlers))) {
  // Only the service's own signals: another client on the bus cannot
  // invoke an action or close a notification by sending a look-alike.
  // Subscribing to the well-known name makes GDBus match the signals
  // against its current owner. Each subscription holds the handlers until
  // GDBus lets go of it, which may be after the unsubscription.
  auto subscribe = [&](const char* sender, const char* interface, const char* member,
                       const char* path, const char* arg0, GDBusSignalCallback callback) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus(connection_), sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
        callback, new std::shared_ptr<Handlers>(handlers_),
        [](gpointer data) { delete static_cast<std::shared_ptr<Handlers>*>(data); }));
  };
  if (handlers_->onAction) subscribe(SERVICE, INTERFACE, "ActionInvoked", OBJECT, nullptr, &onAction);
  if (handlers_->onClosed) {
    subscribe(SERVICE, INTERFACE, "NotificationClosed", OBJECT, nullptr, &onClosed);
  }
  if (handlers_->onOwnerChanged) {
    subscribe(BUS_SERVICE, BUS_SERVICE, "NameOwnerChanged", BUS_OBJECT, SERVICE,
              &onOwnerChanged);
  }
}

NotificationService::~NotificationService() {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable_));
  for (unsigned subscription : subscriptions_) {
    g_dbus_connection_signal_unsubscribe(bus(connection_), subscription);
  }
  g_object_unref(static_cast<GCancellable*>(cancellable_));
  g_object_unref(bus(connection_));
}

std::optional<std::vector<std::string>> NotificationService::capabilities(std::string* whyNot) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus(connection_), SERVICE, OBJECT, INTERFACE, "GetCapabilities", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
  if (reply == nullptr) {
    if (whyNot) *whyNot = error != nullptr ? error->message : "no answer";
    return std::nullopt;
  }
  return capabilityList(reply);
}

std::optional<uint32_t> NotificationService::notify(const Notification& notification,
                                                    std::string* whyNot) {
  GVariant* parameters = notifyParameters(notification, whyNot);
  if (parameters == nullptr) return std::nullopt;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus(connection_), SERVICE, OBJECT, INTERFACE, "Notify", parameters, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
  if (reply == nullptr) {
    if (whyNot) *whyNot = error != nullptr ? error->message : "no answer";
    return std::nullopt;
  }
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  return id;
}

void NotificationService::callService(const char* method, void* parameters,
                                      const char* replyType, int timeoutMs,
                                      std::function<void(void* reply, const Failure&)> answer) {
  using Answer = std::function<void(void*, const Failure&)>;
  g_dbus_connection_call(
      bus(connection_), SERVICE, OBJECT, INTERFACE, method, static_cast<GVariant*>(parameters),
      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, timeoutMs,
      static_cast<GCancellable*>(cancellable_),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Freed by the answer, also when the call was cancelled: then
        // nothing more runs.
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        (*answer)(reply, reply != nullptr ? Failure() : failureOf(error));
      },
      new Answer(std::move(answer)));
}

void NotificationService::requestCapabilities(int timeoutMs, CapabilitiesAnswer answer) {
  callService("GetCapabilities", nullptr, "(as)", timeoutMs,
              [answer = std::move(answer)](void* reply, const Failure& failure) {
                if (reply == nullptr) {
                  answer(std::nullopt, failure);
                  return;
                }
                answer(capabilityList(static_cast<GVariant*>(reply)), failure);
              });
}

void NotificationService::requestNotify(const Notification& notification, int timeoutMs,
                                        NotifyAnswer answer) {
  Failure refused;
  GVariant* parameters = notifyParameters(notification, &refused.message);
  if (parameters == nullptr) {
    answer(std::nullopt, refused);
    return;
  }
  callService("Notify", parameters, "(u)", timeoutMs,
              [answer = std::move(answer)](void* reply, const Failure& failure) {
                if (reply == nullptr) {
                  answer(std::nullopt, failure);
                  return;
                }
                guint32 id = 0;
                g_variant_get(static_cast<GVariant*>(reply), "(u)", &id);
                answer(id, failure);
              });
}

void NotificationService::close(uint32_t id) {
  // No answer is wanted: the call is sent, and the service's answer, if
  // any, is dropped by GDBus.
  g_dbus_connection_call(bus(connection_), SERVICE, OBJECT, INTERFACE, "CloseNotification",
                         g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

void NotificationService::flush() {
  g_dbus_connection_flush_sync(bus(connection_), nullptr, nullptr);
}

}  // namespace quorvel::platform
