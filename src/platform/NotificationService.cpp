#include "platform/NotificationService.h"

#include <gio/gio.h>

namespace quorvel::platform {

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";

void onSignal(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
              const gchar* /*interface*/, const gchar* signal, GVariant* parameters,
              gpointer data) {
  if (g_strcmp0(signal, "ActionInvoked") != 0) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  auto* handler = static_cast<NotificationService::ActionHandler*>(data);
  (*handler)(id, action != nullptr ? action : "");
}

GDBusConnection* bus(void* connection) { return static_cast<GDBusConnection*>(connection); }

}  // namespace

std::unique_ptr<NotificationService> NotificationService::connect(ActionHandler onAction,
                                                                  std::string* whyNot) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    if (whyNot) *whyNot = error != nullptr ? error->message : "no session bus";
    return nullptr;
  }
  return std::unique_ptr<NotificationService>(
      new NotificationService(connection, std::move(onAction)));
}

NotificationService::NotificationService(void* connection, ActionHandler onAction)
    : connection_(connection), onAction_(std::make_unique<ActionHandler>(std::move(onAction))) {
  // Only the service's own signals: another client on the bus cannot
  // invoke an action by sending a look-alike. Subscribing to the well-known
  // name makes GDBus match the signals against its current owner.
  if (!*onAction_) return;
  subscription_ = g_dbus_connection_signal_subscribe(
      bus(connection_), SERVICE, INTERFACE, "ActionInvoked", OBJECT, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &onSignal, onAction_.get(), nullptr);
}

NotificationService::~NotificationService() {
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus(connection_), subscription_);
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
  std::vector<std::string> result;
  g_autoptr(GVariantIter) iter = nullptr;
  g_variant_get(reply, "(as)", &iter);
  const gchar* capability = nullptr;
  while (g_variant_iter_next(iter, "&s", &capability)) result.emplace_back(capability);
  return result;
}

std::optional<uint32_t> NotificationService::notify(const Notification& notification,
                                                    std::string* whyNot) {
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
  // Texts must be valid UTF-8 for D-Bus; the caller makes them so, and a
  // text that is not is refused here rather than taking the process down.
  for (const std::string* text : {&notification.summary, &notification.body,
                                  &notification.appIcon}) {
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
      g_variant_builder_clear(&actions);
      g_variant_builder_clear(&hints);
      if (whyNot) *whyNot = "a text is not UTF-8";
      return std::nullopt;
    }
  }
  GVariant* parameters = g_variant_new(
      "(susssasa{sv}i)", NOTIFICATION_APP_NAME, notification.replacesId,
      notification.appIcon.c_str(), notification.summary.c_str(), notification.body.c_str(),
      &actions, &hints, notification.expireTimeout);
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

void NotificationService::close(uint32_t id) {
  // A notification that is gone already is no failure worth a word.
  GVariant* reply = g_dbus_connection_call_sync(
      bus(connection_), SERVICE, OBJECT, INTERFACE, "CloseNotification", g_variant_new("(u)", id),
      nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
}

}  // namespace quorvel::platform
