#include "platform/FolderWindow.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/ChildProcess.h"
#include "platform/DesktopSession.h"

namespace quorvel::platform {

namespace {

constexpr const char* FOLDER_TYPE = "inode/directory";
constexpr const char* FILE_MANAGER_NAME = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";
constexpr int NAME_QUERY_TIMEOUT_MS = 3000;
// A file manager that starts its first window may take a while to answer.
constexpr int SHOW_TIMEOUT_MS = 10000;

// Each desktop's own file manager, by the name XDG_CURRENT_DESKTOP gives
// the desktop: the desktop entries to try, best first.
struct DesktopFileManager {
  const char* desktop;
  bool throughKio;
  std::vector<const char*> applications;
};

const std::vector<DesktopFileManager>& desktopFileManagers() {
  static const std::vector<DesktopFileManager> all = {
      {"KDE", true, {"org.kde.dolphin.desktop"}},
      {"GNOME", false, {"org.gnome.Nautilus.desktop", "nautilus.desktop"}},
      {"Unity", false, {"org.gnome.Nautilus.desktop", "nautilus.desktop"}},
      {"XFCE", false, {"thunar.desktop", "Thunar.desktop"}},
      {"MATE", false, {"caja-folder-handler.desktop", "caja-browser.desktop"}},
      {"X-Cinnamon", false, {"nemo.desktop"}},
      {"Cinnamon", false, {"nemo.desktop"}},
      {"LXQt", false, {"pcmanfm-qt.desktop"}},
      {"LXDE", false, {"pcmanfm.desktop"}},
  };
  return all;
}

void addReason(std::string* whyNot, const std::string& reason) {
  *whyNot += (whyNot->empty() ? "" : "; ") + reason;
}

// The mimeapps.list files in the order in which their defaults count: in
// each of the user's and the machine's configuration folders, then in each
// applications folder of the data folders, first the lists of the running
// desktops (lower-case names), then the plain one.
std::vector<std::string> mimeappsLists() {
  std::vector<std::string> folders = {g_get_user_config_dir()};
  for (const gchar* const* dir = g_get_system_config_dirs(); *dir != nullptr; ++dir) {
    folders.emplace_back(*dir);
  }
  folders.push_back(std::string(g_get_user_data_dir()) + "/applications");
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
    folders.push_back(std::string(*dir) + "/applications");
  }
  std::vector<std::string> lists;
  for (const std::string& folder : folders) {
    for (const std::string& desktop : DesktopSession::currentDesktops()) {
      g_autofree gchar* lower = g_ascii_strdown(desktop.c_str(), -1);
      lists.push_back(folder + "/" + lower + "-mimeapps.list");
    }
    lists.push_back(folder + "/mimeapps.list");
  }
  return lists;
}

// The first installed application that a mimeapps.list names as the
// default for folders; none when no list names one.
GAppInfo* explicitDefault() {
  for (const std::string& path : mimeappsLists()) {
    g_autoptr(GKeyFile) file = g_key_file_new();
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
    g_auto(GStrv) ids = g_key_file_get_string_list(file, "Default Applications", FOLDER_TYPE,
                                                   nullptr, nullptr);
    if (ids == nullptr) continue;
    for (gchar** id = ids; *id != nullptr; ++id) {
      if (GDesktopAppInfo* application = g_desktop_app_info_new(*id)) {
        return G_APP_INFO(application);
      }
    }
  }
  return nullptr;
}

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
  addReason(whyNot, std::string("ShowFolders failed: ") + error->message);
  return false;
}

// Whether a program started to show the folder got past its first seconds
// or ended well in them; otherwise whyNot says how it ended.
bool watchedWell(GPid pid, const std::string& name, std::string* whyNot) {
  std::optional<int> status =
      waitForChild(pid, std::chrono::seconds(FolderWindow::FIRST_SECONDS));
  if (!status || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) return true;
  addReason(whyNot, name + " " + describeWaitStatus(*status) + " at once");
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

// An application started through D-Bus activation (Nautilus is): its Open
// call is delivered only while the caller is still connected, so the
// answer is waited for, and an activation that fails comes back as the
// error.
bool launchThroughBus(GAppInfo* application, const std::string& uri, std::string* whyNot) {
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
  addReason(whyNot, std::string(g_app_info_get_name(application)) + ": " + launch.error);
  return false;
}

void onSpawned(GDesktopAppInfo* /*application*/, GPid pid, gpointer data) {
  static_cast<std::vector<GPid>*>(data)->push_back(pid);
}

// Starts the application on the folder and watches what it started. GIO
// hands the URI to an application that takes URIs, and the local path
// (gvfs's FUSE folder) to one that takes only files.
bool launchWatched(GAppInfo* application, const std::string& uri, std::string* whyNot) {
  if (!G_IS_DESKTOP_APP_INFO(application) ||
      g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(application), "DBusActivatable")) {
    return launchThroughBus(application, uri, whyNot);
  }
  const std::string name = g_app_info_get_name(application);
  g_autoptr(GAppLaunchContext) launchContext = g_app_launch_context_new();
  GList uris = {const_cast<char*>(uri.c_str()), nullptr, nullptr};
  std::vector<GPid> started;
  g_autoptr(GError) error = nullptr;
  if (!g_desktop_app_info_launch_uris_as_manager(
          G_DESKTOP_APP_INFO(application), &uris, launchContext,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
          nullptr, &onSpawned, &started, &error)) {
    addReason(whyNot, name + ": " + error->message);
    return false;
  }
  bool shown = !started.empty();
  for (GPid pid : started) shown = watchedWell(pid, name, whyNot) && shown;
  return shown;
}

// KDE's own way: KIO opens the folder with KDE's choice of file manager.
bool openThroughKio(const std::string& uri, std::string* whyNot) {
  std::string program = "kioclient5", verb = "exec", location = uri;
  char* argv[] = {program.data(), verb.data(), location.data(), nullptr};
  GPid pid = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, &error)) {
    addReason(whyNot, program + ": " + error->message);
    return false;
  }
  return watchedWell(pid, program, whyNot);
}

// The applications tried so far, by desktop entry id, so that none is
// started twice.
class Tried {
 public:
  bool first(GAppInfo* application) {
    const char* id = g_app_info_get_id(application);
    const std::string key = id != nullptr ? id : g_app_info_get_name(application);
    if (std::find(ids_.begin(), ids_.end(), key) != ids_.end()) return false;
    ids_.push_back(key);
    return true;
  }

 private:
  std::vector<std::string> ids_;
};

}  // namespace

FolderWindow::Result FolderWindow::show(const std::string& uri) {
  Result result;
  Tried tried;
  auto shownWith = [&](GAppInfo* application, Way way) {
    if (application == nullptr || !tried.first(application)) return false;
    if (!launchWatched(application, uri, &result.whyNot)) return false;
    result.way = way;
    result.shownBy = g_app_info_get_name(application);
    return true;
  };

  {
    g_autoptr(GAppInfo) application = explicitDefault();
    if (shownWith(application, Way::UserDefault)) return result;
  }

  for (const std::string& desktop : DesktopSession::currentDesktops()) {
    for (const DesktopFileManager& own : desktopFileManagers()) {
      if (desktop != own.desktop) continue;
      if (own.throughKio && openThroughKio(uri, &result.whyNot)) {
        result.way = Way::DesktopOwn;
        result.shownBy = "kioclient5";
        return result;
      }
      for (const char* id : own.applications) {
        g_autoptr(GDesktopAppInfo) application = g_desktop_app_info_new(id);
        if (application != nullptr && shownWith(G_APP_INFO(application), Way::DesktopOwn)) {
          return result;
        }
      }
    }
  }

  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus != nullptr && fileManagerOnBus(bus) && showThroughService(bus, uri, &result.whyNot)) {
    result.way = Way::FileManagerService;
    result.shownBy = FILE_MANAGER_NAME;
    return result;
  }

  {
    g_autoptr(GAppInfo) application = g_app_info_get_default_for_type(FOLDER_TYPE, FALSE);
    if (shownWith(application, Way::AnyApplication)) return result;
  }
  GList* all = g_app_info_get_all_for_type(FOLDER_TYPE);
  bool shown = false;
  for (GList* each = all; each != nullptr && !shown; each = each->next) {
    shown = shownWith(G_APP_INFO(each->data), Way::AnyApplication);
  }
  g_list_free_full(all, g_object_unref);
  if (shown) return result;

  if (result.whyNot.empty()) addReason(&result.whyNot, "no application opens folders");
  return result;
}

}  // namespace quorvel::platform
