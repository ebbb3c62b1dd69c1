#include "platform/LauncherTrust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <gio/gio.h>

#include "platform/FileManager.h"
#include "platform/LauncherFile.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

namespace quorvel::platform {

namespace {

bool setAttribute(GFile* file, const char* attribute, const char* value, std::string* whyNot) {
  g_autoptr(GError) error = nullptr;
  bool set = g_file_set_attribute_string(file, attribute, value,
                                         G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error);
  if (!set && whyNot != nullptr) *whyNot = error != nullptr ? error->message : "unknown error";
  return set;
}

}  // namespace

bool LauncherTrust::mark(const std::string& path, std::string* whyNot) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string folderPath = slash == 0 ? "/" : path.substr(0, slash);
  UniqueFd folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    if (whyNot != nullptr) *whyNot = FileManager::errorText(errno);
    return false;
  }
  RegularFile::Contents launcher = RegularFile::readIn(folder.get(), path.substr(slash + 1),
                                                       LauncherFile::MAXIMUM_LAUNCHER_BYTES);
  folder.reset();
  if (!launcher.wasRead()) {
    if (whyNot != nullptr) *whyNot = FileManager::errorText(launcher.error);
    return false;
  }
  g_autofree gchar* digest =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                  reinterpret_cast<const guchar*>(launcher.bytes.data()),
                                  launcher.bytes.size());

  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  return setAttribute(file, TRUSTED_ATTRIBUTE, "true", whyNot) &&
         setAttribute(file, CHECKSUM_ATTRIBUTE, digest, whyNot);
}

}  // namespace quorvel::platform
