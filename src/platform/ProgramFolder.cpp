#include "platform/ProgramFolder.h"

#include <limits.h>
#include <unistd.h>

namespace quorvel::platform {

std::optional<std::string> ProgramFolder::ofRunningProgram() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return std::nullopt;
  // The kernel appends " (deleted)" to the last component of a replaced
  // binary; the folder before it is unchanged.
  std::string path(buffer, static_cast<size_t>(length));
  if (path[0] != '/') return std::nullopt;
  size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ProgramFolder::siblingProgram(const std::string& name) {
  std::optional<std::string> folder = ofRunningProgram();
  if (!folder) return name;
  return *folder == "/" ? "/" + name : *folder + "/" + name;
}

}  // namespace quorvel::platform
