#include "platform/ChildProcess.h"

#include <glib.h>

namespace quorvel::platform {

namespace {

void reap(GPid pid, gint /*status*/, gpointer /*data*/) { g_spawn_close_pid(pid); }

}  // namespace

bool startProgram(const std::vector<std::string>& arguments, std::string* whyNot) {
  if (arguments.empty()) {
    if (whyNot) *whyNot = "no program";
    return false;
  }
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                     &error)) {
    if (whyNot) *whyNot = error != nullptr ? error->message : "it could not be started";
    return false;
  }
  g_child_watch_add(pid, &reap, nullptr);
  return true;
}

}  // namespace quorvel::platform
