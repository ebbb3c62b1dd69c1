#pragma once

#include <cstddef>
#include <cstdint>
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
// Limits: a file is read only when it is a regular file of at most
// MAXIMUM_FILE_SIZE bytes; an image of more than MAXIMUM_DECODED_PIXELS is
// refused before its pixels are decoded (a small file may hold a PNG of
// 12,000 x 12,000 pixels, over half a gigabyte decoded); and an image wider
// or higher than MAXIMUM_SIDE is scaled down to fit, its aspect kept.
//
// An Image owns its pixels and is not shared; use it on one thread at a
// time.
class Image {
 public:
  static constexpr size_t MAXIMUM_FILE_SIZE = 4 * 1024 * 1024;
  static constexpr int MAXIMUM_SIDE = 1024;
  static constexpr int64_t MAXIMUM_DECODED_PIXELS = 4096 * 4096;

  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // None when the file cannot be read or holds no image any loader knows.
  // When the file or its image is refused for what it is (not a regular
  // file, too large a file, too many pixels), refusal (when given) receives
  // the reason for a log line; otherwise it is left empty.
  static std::unique_ptr<Image> loadFromFile(const std::string& path,
                                             std::string* refusal = nullptr);
  // The same from bytes in memory.
  static std::unique_ptr<Image> loadFromData(std::string_view bytes,
                                             std::string* refusal = nullptr);

  int width() const;
  int height() const;

  // The image encoded as PNG, or none when encoding fails.
  std::optional<std::string> pngData() const;

 private:
  explicit Image(void* pixbuf);
  void* pixbuf_;  // one reference owned
};

}  // namespace quorvel::platform
