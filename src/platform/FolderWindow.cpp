#include "platform/FolderWindow.h"

#include <cstdlib>
#include <string>

#include <gio/gio.h>

namespace quorvel::platform {

namespace {

constexpr const char* FILE_MANAGER_NAME = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";
constexpr int NAME_QUERY_TIMEOUT_MS = 3000;
// A file manager that starts its first window may take a while to answer.
constexpr int SHOW_TIMEOUT_MS = 10000;

bool fileManagerOnBus(GDBusConnection* bus) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", FILE_MANAGER_NAME), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, NAME_QUERY_TIMEOUT_MS, nullptr, &error);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  return owned;
}

bool showThroughService(GDBusConnection* bus, const std::string& uri, std::string* whyNot) {
  // The launcher's start-up notification, when the desktop gave one.
  const char* startup = std::getenv("DESKTOP_STARTUP_ID");
  const char* uris[] = {uri.c_str(), nullptr};
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_NAME, "ShowFolders",
      g_variant_new("(^ass)", uris, startup != nullptr ? startup : ""), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, SHOW_TIMEOUT_MS, nullptr, &error);
  if (reply != nullptr) return true;
  *whyNot = std::string("ShowFolders failed: ") + error->message;
  return false;
}

// The end of one asynchronous launch, filled in by its callback.
struct Launch {
  bool finished = false;
  bool launched = false;
  std::string error;
};

void onLaunched(GObject* application, GAsyncResult* result, gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  g_autoptr(GError) error = nullptr;
  launch->launched = g_app_info_launch_uris_finish(G_APP_INFO(application), result, &error);
  if (!launch->launched) launch->error = error->message;
  launch->finished = true;
}

gboolean onLaunchTimeout(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

bool showWithDefaultApplication(const std::string& uri, std::string* whyNot) {
  g_autoptr(GAppInfo) application = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (application == nullptr) {
    *whyNot += (whyNot->empty() ? "" : "; ") + std::string("no application opens folders");
    return false;
  }
  // Asynchronous, and waited for: a file manager that is started through
  // D-Bus activation (Nautilus is) gets its Open call from the bus only
  // while the caller is still connected, so the program must not exit
  // before the file manager has answered. GIO hands the URI to an
  // application that takes URIs, and the local path (gvfs's FUSE folder)
  // to one that takes only files.
  g_autoptr(GMainContext) context = g_main_context_new();
  g_main_context_push_thread_default(context);
  g_autoptr(GAppLaunchContext) launchContext = g_app_launch_context_new();
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  GList uris = {const_cast<char*>(uri.c_str()), nullptr, nullptr};
  Launch launch;
  g_app_info_launch_uris_async(application, &uris, launchContext, cancellable, &onLaunched,
                               &launch);
  g_autoptr(GSource) timeout = g_timeout_source_new(SHOW_TIMEOUT_MS);
  g_source_set_callback(timeout, &onLaunchTimeout, cancellable, nullptr);
  g_source_attach(timeout, context);
  // After a cancellation the callback still comes, with the error.
  while (!launch.finished) g_main_context_iteration(context, TRUE);
  g_source_destroy(timeout);
  g_main_context_pop_thread_default(context);
  if (launch.launched) return true;
  if (g_cancellable_is_cancelled(cancellable)) {
    launch.error = "no answer within " + std::to_string(SHOW_TIMEOUT_MS / 1000) + " s";
  }
  *whyNot += (whyNot->empty() ? "" : "; ") + std::string(g_app_info_get_name(application)) +
             ": " + launch.error;
  return false;
}

}  // namespace

FolderWindow::Result FolderWindow::show(const std::string& uri) {
  Result result;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus != nullptr && fileManagerOnBus(bus) && showThroughService(bus, uri, &result.whyNot)) {
    result.way = Way::FileManagerService;
    return result;
  }
  if (showWithDefaultApplication(uri, &result.whyNot)) {
    result.way = Way::DefaultApplication;
    result.whyNot.clear();
  }
  return result;
}

}  // namespace quorvel::platform
