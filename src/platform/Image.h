#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// A decoded raster image: what the launcher icon step loads from an icon
// file and attaches to a launcher.
//
// Loading goes through gdk-pixbuf, whose loaders read .ico, .icns, PNG and
// the other common formats. Windows icon files whose images are stored as
// PNG streams (the usual form of their large sizes) are read here as well,
// which gdk-pixbuf's own ico loader refuses: the largest image of the icon
// directory is handed to the PNG loader directly.
//
// An Image owns its pixels and is not shared; use it on one thread at a
// time.
class Image {
 public:
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // None when the file cannot be read or holds no image any loader knows.
  static std::unique_ptr<Image> loadFromFile(const std::string& path);
  // The same from bytes in memory.
  static std::unique_ptr<Image> loadFromData(std::string_view bytes);

  int width() const;
  int height() const;

  // The image encoded as PNG, or none when encoding fails.
  std::optional<std::string> pngData() const;

  // The GdkPixbuf*, for the platform layer only.
  void* nativePixbuf() const { return pixbuf_; }

 private:
  explicit Image(void* pixbuf);
  void* pixbuf_;  // one reference owned
};

}  // namespace quorvel::platform
