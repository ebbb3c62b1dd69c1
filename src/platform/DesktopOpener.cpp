#include "platform/DesktopOpener.h"

#include <vector>

#include <glib.h>

namespace quorvel::platform {

namespace {

bool runToSuccess(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  gint status = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    nullptr, &status, &error)) {
    return false;
  }
  return g_spawn_check_wait_status(status, &error);
}

}  // namespace

bool DesktopOpener::openLocation(const std::string& url) {
  if (url.find('\0') != std::string::npos) return false;
  if (!url.empty() && url[0] == '-') return false;
  if (runToSuccess({"gio", "open", url})) return true;
  return runToSuccess({"xdg-open", url});
}

}  // namespace quorvel::platform
