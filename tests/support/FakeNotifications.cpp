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
  std::vector<uint32_t> expired;
  // Each shown notification's generation, bumped by a replacement, so that
  // only its latest expiry timer closes it.
  std::map<uint32_t, uint64_t> open;
  uint64_t nextGeneration = 1;
  std::map<std::string, size_t> calls;
  std::vector<GDBusMethodInvocation*> unanswered;
  FakeNotifications::Behaviour behaviour;
  uint32_t nextId = 1;
  bool ready = false;
  bool failed = false;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
};

namespace {

// Emits NotificationClosed(id, reason) as the service. Called with the
// state's lock held, on the service's thread.
void emitClosed(FakeNotifications::State* state, uint32_t id, uint32_t reason) {
  if (state->connection == nullptr) return;
  g_dbus_connection_emit_signal(state->connection, nullptr, PATH, INTERFACE,
                                "NotificationClosed", g_variant_new("(uu)", id, reason),
                                nullptr);
}

struct Expiry {
  FakeNotifications::State* state;
  uint32_t id;
  uint64_t generation;
};

void scheduleExpiry(FakeNotifications::State* state, uint32_t id, uint64_t generation) {
  GSource* timer = g_timeout_source_new(
      static_cast<guint>(state->behaviour.closeAfterSeconds * 1000.0));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        auto* expiry = static_cast<Expiry*>(data);
        FakeNotifications::State* state = expiry->state;
        std::lock_guard<std::mutex> guard(state->mutex);
        auto shown = state->open.find(expiry->id);
        if (shown != state->open.end() && shown->second == expiry->generation) {
          state->open.erase(shown);
          state->expired.push_back(expiry->id);
          emitClosed(state, expiry->id, 1);
          state->changed.notify_all();
        }
        return G_SOURCE_REMOVE;
      },
      new Expiry{state, id, generation}, [](gpointer data) { delete static_cast<Expiry*>(data); });
  g_source_attach(timer, state->context);
  g_source_unref(timer);
}

void onCall(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
            const gchar* /*interface*/, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<FakeNotifications::State*>(data);
  std::lock_guard<std::mutex> guard(state->mutex);
  ++state->calls[method];
  if (state->behaviour.silent) {
    // Kept, never answered: the caller waits until its own bound.
    state->unanswered.push_back(invocation);
    state->changed.notify_all();
    return;
  }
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
    // A replacement keeps the id, also that of a notification that has
    // closed already, as Plasma's server does.
    call.id = call.replacesId != 0 ? call.replacesId : state->nextId++;
    state->notifications.push_back(call);
    const uint64_t generation = state->nextGeneration++;
    state->open[call.id] = generation;
    if (state->behaviour.closeAfterSeconds > 0) scheduleExpiry(state, call.id, generation);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
  } else if (g_strcmp0(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    state->closed.push_back(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (state->open.erase(id) != 0) emitClosed(state, id, 3);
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
  {
    std::lock_guard<std::mutex> guard(state->mutex);
    for (GDBusMethodInvocation* invocation : state->unanswered) g_object_unref(invocation);
    state->unanswered.clear();
  }
  if (connection != nullptr) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_main_context_pop_thread_default(state->context);
}

}  // namespace

FakeNotifications::FakeNotifications(const std::string& busAddress,
                                     std::vector<std::string> capabilities, Behaviour behaviour)
    : state_(std::make_shared<State>()) {
  state_->capabilities = std::move(capabilities);
  state_->behaviour = behaviour;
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

std::vector<uint32_t> FakeNotifications::expired() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  return state_->expired;
}

std::vector<uint32_t> FakeNotifications::open() const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  std::vector<uint32_t> ids;
  for (const auto& [id, generation] : state_->open) ids.push_back(id);
  return ids;
}

size_t FakeNotifications::calls(const std::string& method) const {
  std::lock_guard<std::mutex> guard(state_->mutex);
  auto found = state_->calls.find(method);
  return found != state_->calls.end() ? found->second : 0;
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
