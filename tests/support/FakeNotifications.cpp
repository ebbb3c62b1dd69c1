#include "support/FakeNotifications.h"

#include <condition_variable>
#include <utility>

#include <gio/gio.h>


namespace quorvel::testkit {

namespace {

constexpr const char* NAME = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";

constexpr const char* INTROSPECTION =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

GDBusConnection* connectTo(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

}  // namespace

struct FakeNotifications::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> capabilities;
  std::vector<Notify> notifications;
  std::vector<uint32_t> closed;
  uint32_t nextId = 1;
  bool ready = false;
  bool failed = false;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
};

namespace {

void onCall(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
            const gchar* /*interface*/, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<FakeNotifications::State*>(data);
  std::lock_guard<std::mutex> guard(state->mutex);
  if (g_strcmp0(method, "GetCapabilities") == 0) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& capability : state->capabilities) {
      g_variant_builder_add(&list, "s", capability.c_str());
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
  } else if (g_strcmp0(method, "Notify") == 0) {
    FakeNotifications::Notify call;
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &call.replacesId, &icon, &summary,
                  &body, &actions, &hints, &call.expireTimeout);
    call.appName = app;
    call.appIcon = icon;
    call.summary = summary;
    call.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        call.hints[key] = g_variant_get_string(value, nullptr);
      }
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    call.id = call.replacesId != 0 ? call.replacesId : state->nextId++;
    state->notifications.push_back(call);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
  } else if (g_strcmp0(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    state->closed.push_back(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake", "quorvel", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
  }
  state->changed.notify_all();
}

void serve(const std::shared_ptr<FakeNotifications::State>& state, const std::string& address) {
  g_main_context_push_thread_default(state->context);
  GDBusConnection* connection = connectTo(address);
  bool ok = connection != nullptr;
  if (ok) {
    static const GDBusInterfaceVTable vtable = {&onCall, nullptr, nullptr, {}};
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    ok = g_dbus_connection_register_object(connection, PATH, node->interfaces[0], &vtable,
                                           state.get(), nullptr, nullptr) != 0;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", NAME, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    guint32 result = 0;
    if (reply != nullptr) g_variant_get(reply, "(u)", &result);
    ok = ok && result == 1;  // the primary owner
  }
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    state->connection = connection;
    state->ready = ok;
    state->failed = !ok;
  }
  state->changed.notify_all();
  g_main_loop_run(state->loop);
  if (connection != nullptr) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_main_context_pop_thread_default(state->context);
}

}  // namespace

FakeNotifications::FakeNotifications(const std::string& busAddress,
                                     std::vector<std::string> capabilities)
    : state_(std::make_shared<State>()) {
  state_->capabilities = std::move(capabilities);
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  thread_ = std::thread([state = state_, busAddress] { serve(state, busAddress); });
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->changed.wait_for(lock, std::chrono::seconds(20),
                           [&] { return state_->ready || state_->failed; });
}

FakeNotifications::~FakeNotifications() {
  g_main_loop_quit(state_->loop);
  // Wakes the loop in case it waits.
  g_main_context_wakeup(state_->context);
  thread_.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

bool FakeNotifications::ready() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->ready;
}

std::vector<FakeNotifications::Notify> FakeNotifications::notifications() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->notifications;
}

std::vector<uint32_t> FakeNotifications::closed() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->closed;
}

void FakeNotifications::invokeAction(uint32_t id, const std::string& action) {
  GDBusConnection* connection = nullptr;
  {
    std::lock_guard<std::mutex> guard(state_->mutex);
    connection = state_->connection;
  }
  if (connection == nullptr) return;
  g_dbus_connection_emit_signal(connection, nullptr, PATH, INTERFACE, "ActionInvoked",
                                g_variant_new("(us)", id, action.c_str()), nullptr);
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
}

void sendLookAlikeAction(const std::string& busAddress, uint32_t id, const std::string& action) {
  GDBusConnection* connection = connectTo(busAddress);
  if (connection == nullptr) return;
  g_dbus_connection_emit_signal(connection, nullptr, PATH, INTERFACE, "ActionInvoked",
                                g_variant_new("(us)", id, action.c_str()), nullptr);
  GVariant* reply = g_dbus_connection_call_sync(connection, NAME, PATH, INTERFACE,
                                                "GetServerInformation", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

}  // namespace quorvel::testkit
