#include "platform/DesktopOpener.h"

#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include <glib.h>

#include "platform/ChildProcess.h"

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

// Runs the program found on PATH with its arguments and waits for it at
// most the bound: 0 and up for its exit status, -1 when it could not be
// started (whyNot says why), -2 when it still runs at the bound.
int runBounded(std::vector<std::string> arguments, int boundSeconds, std::string* whyNot) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GPid child = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &child, &error)) {
    *whyNot = error->message;
    return -1;
  }
  std::optional<int> status = waitForChild(child, std::chrono::seconds(boundSeconds));
  if (!status) return -2;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128;
}

}  // namespace

bool DesktopOpener::handToKio(const std::string& url, int boundSeconds, std::string* used,
                              std::string* whyNot) {
  if (url.find('\0') != std::string::npos || (!url.empty() && url[0] == '-')) {
    *whyNot = "the URL cannot be handed on";
    return false;
  }
  const std::vector<std::vector<std::string>> openers = {{"kioclient5", "exec", url},
                                                         {"xdg-open", url}};
  std::string reasons;
  for (const auto& opener : openers) {
    std::string whyNotStarted;
    int status = runBounded(opener, boundSeconds, &whyNotStarted);
    if (status == 0 || status == -2) {
      *used = opener[0];
      return true;
    }
    if (!reasons.empty()) reasons += "; ";
    reasons += opener[0] + (status == -1 ? ": " + whyNotStarted
                                         : " exited with status " + std::to_string(status));
  }
  *whyNot = reasons;
  return false;
}

bool DesktopOpener::openLocation(const std::string& url) {
  if (url.find('\0') != std::string::npos) return false;
  if (!url.empty() && url[0] == '-') return false;
  if (runToSuccess({"gio", "open", url})) return true;
  return runToSuccess({"xdg-open", url});
}

}  // namespace quorvel::platform
