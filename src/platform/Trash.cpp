#include "platform/Trash.h"

#include <gio/gio.h>

namespace quorvel::platform {

bool Trash::moveToTrash(const std::string& posixPath) {
  if (posixPath.empty() || posixPath.find('\0') != std::string::npos) return false;
  // The local file system directly: trashing a local item needs no
  // extension module and no session bus.
  g_autoptr(GFile) file = g_vfs_get_file_for_path(g_vfs_get_local(), posixPath.c_str());
  if (file == nullptr) return false;
  g_autoptr(GError) error = nullptr;
  return g_file_trash(file, nullptr, &error) == TRUE;
}

}  // namespace quorvel::platform
