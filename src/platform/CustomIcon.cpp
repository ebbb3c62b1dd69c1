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

bool CustomIcon::attach(const Image& image, const std::string& path) {
  auto png = image.pngData();
  if (!png) return false;
  auto folder = cacheDirectory();
  if (!folder || !FileManager::createDirectory(*folder)) return false;

  gchar* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(png->data()), png->size());
  std::string copyPath = *folder + "/icon-" + digest + ".png";
  g_free(digest);

  // Written whole under a temporary name and then renamed, so the desktop
  // never reads half an icon, and a damaged copy is repaired. An intact copy
  // (the name says what it holds) is left alone: rewriting it on every
  // publication cost a new file and two flushes to disk each time.
  GError* error = nullptr;
  if (!copyIsIntact(copyPath, *png) &&
      !g_file_set_contents(copyPath.c_str(), png->data(), static_cast<gssize>(png->size()),
                           &error)) {
    g_clear_error(&error);
    return false;
  }
  gchar* uri = g_filename_to_uri(copyPath.c_str(), nullptr, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return false;
  }

  GFile* file = g_file_new_for_path(path.c_str());
  bool attached = g_file_set_attribute_string(file, ATTRIBUTE, uri,
                                              G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error);
  g_clear_error(&error);
  g_object_unref(file);
  g_free(uri);
  return attached;
}

}  // namespace quorvel::platform
