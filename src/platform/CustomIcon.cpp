#include "platform/CustomIcon.h"

#include <gio/gio.h>

#include "platform/FileManager.h"
#include "platform/Image.h"
#include "platform/RegularFile.h"
#include "platform/StandardFolders.h"

namespace quorvel::platform {

namespace {

// Anything else at the copy's name (a FIFO, a longer file) is not intact,
// and the rename below replaces it.
bool copyIsIntact(const std::string& path, const std::string& png) {
  RegularFile::Contents copy = RegularFile::read(path, png.size());
  return copy.wasRead() && copy.bytes == png;
}

}  // namespace

std::optional<std::string> CustomIcon::cacheDirectory() {
  auto cache = userCacheDirectory();
  if (!cache) return std::nullopt;
  return *cache + "/Quorvel";
}

std::optional<std::string> CustomIcon::savePngCopy(const Image& image) {
  auto png = image.pngData();
  if (!png) return std::nullopt;
  auto folder = cacheDirectory();
  if (!folder || !FileManager::createDirectory(*folder)) return std::nullopt;

  g_autofree gchar* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(png->data()), png->size());
  const std::string copyPath = *folder + "/icon-" + digest + ".png";

  // Written whole under a temporary name and then renamed, so the desktop
  // never reads half an icon, and a damaged copy is repaired. An intact copy
  // (the name says what it holds) is left alone: rewriting it on every
  // publication cost a new file and two flushes to disk each time.
  g_autoptr(GError) error = nullptr;
  if (!copyIsIntact(copyPath, *png) &&
      !g_file_set_contents(copyPath.c_str(), png->data(), static_cast<gssize>(png->size()),
                           &error)) {
    return std::nullopt;
  }
  return copyPath;
}

}  // namespace quorvel::platform
