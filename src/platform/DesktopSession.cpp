#include "platform/DesktopSession.h"

#include <cstdlib>
#include <sstream>

namespace quorvel::platform {

std::vector<std::string> DesktopSession::currentDesktops() {
  std::vector<std::string> names;
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktops == nullptr) return names;
  std::stringstream list(desktops);
  std::string name;
  while (std::getline(list, name, ':')) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

bool DesktopSession::isKde() {
  for (const std::string& name : currentDesktops()) {
    if (name == "KDE") return true;
  }
  return false;
}

}  // namespace quorvel::platform
