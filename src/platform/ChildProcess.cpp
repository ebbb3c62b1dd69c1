#include "platform/ChildProcess.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>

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

std::optional<int> waitForChild(int pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return SIGKILL;  // as if killed: it is gone
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

std::string describeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    return "was killed by signal " + std::to_string(WTERMSIG(status)) +
           (name != nullptr ? std::string(" (") + name + ")" : "");
  }
  return "ended with wait status " + std::to_string(status);
}

}  // namespace quorvel::platform
