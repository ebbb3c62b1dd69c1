#include "platform/FolderWindow.h"

#include <cstdlib>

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

bool showWithDefaultApplication(const std::string& uri, std::string* whyNot) {
  g_autoptr(GAppInfo) application = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (application == nullptr) {
    *whyNot += (whyNot->empty() ? "" : "; ") + std::string("no application opens folders");
    return false;
  }
  g_autoptr(GFile) folder = g_file_new_for_uri(uri.c_str());
  GList files = {folder, nullptr, nullptr};
  g_autoptr(GAppLaunchContext) launch = g_app_launch_context_new();
  g_autoptr(GError) error = nullptr;
  // GIO hands the URI to an application that takes URIs, and the local
  // path (gvfs's FUSE folder) to one that takes only files.
  if (g_app_info_launch(application, &files, launch, &error)) return true;
  *whyNot += (whyNot->empty() ? "" : "; ") + std::string(g_app_info_get_name(application)) +
             ": " + error->message;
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
