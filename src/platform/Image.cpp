#include "platform/Image.h"

#include <algorithm>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "base/IcoReader.h"
#include "platform/RegularFile.h"

namespace quorvel::platform {

namespace {

// What the loader's size-prepared handler decides, before any pixel is
// decoded: an image of too many pixels is stopped (a size of 0 makes the
// loaders give up), a large one is asked for at a size that fits.
struct SizeCheck {
  bool tooLarge = false;
  int width = 0;
  int height = 0;
};

void onSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) noexcept {
  auto* check = static_cast<SizeCheck*>(data);
  check->width = width;
  check->height = height;
  if (static_cast<int64_t>(width) * height > Image::MAXIMUM_DECODED_PIXELS) {
    check->tooLarge = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  } else if (width > Image::MAXIMUM_SIDE || height > Image::MAXIMUM_SIDE) {
    double scale = static_cast<double>(Image::MAXIMUM_SIDE) / std::max(width, height);
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * scale)),
                               std::max(1, static_cast<int>(height * scale)));
  }
}

// The pixbuf itself when it fits MAXIMUM_SIDE, else a scaled-down copy
// with the aspect kept (a loader may have ignored the size asked for). The
// reference passed in is given up.
GdkPixbuf* fitted(GdkPixbuf* pixbuf) {
  int width = gdk_pixbuf_get_width(pixbuf);
  int height = gdk_pixbuf_get_height(pixbuf);
  if (width <= Image::MAXIMUM_SIDE && height <= Image::MAXIMUM_SIDE) return pixbuf;
  double scale = static_cast<double>(Image::MAXIMUM_SIDE) / std::max(width, height);
  GdkPixbuf* scaled =
      gdk_pixbuf_scale_simple(pixbuf, std::max(1, static_cast<int>(width * scale)),
                              std::max(1, static_cast<int>(height * scale)), GDK_INTERP_BILINEAR);
  g_object_unref(pixbuf);
  return scaled;
}

// Runs bytes through a loader; nullptr when it does not decode. With no
// type the loader picks its module by sniffing the bytes. An image refused
// for its size says so in refusal.
GdkPixbuf* decode(std::string_view bytes, const char* type, std::string* refusal) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GdkPixbufLoader) loader =
      type != nullptr ? gdk_pixbuf_loader_new_with_type(type, &error) : gdk_pixbuf_loader_new();
  if (loader == nullptr) return nullptr;
  SizeCheck check;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &check);
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                         bytes.size(), &error);
  g_clear_error(&error);
  // Closed in every case, or the loader complains when it is finalised.
  bool closed = gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = nullptr;
  if (written && closed && !check.tooLarge) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) pixbuf = fitted(GDK_PIXBUF(g_object_ref(pixbuf)));
  }
  if (check.tooLarge && refusal != nullptr) {
    *refusal = "its image is " + std::to_string(check.width) + " x " +
               std::to_string(check.height) + " pixels, more than 4096 x 4096";
  }
  return pixbuf;
}
static_assert(Image::MAXIMUM_DECODED_PIXELS == 4096 * 4096, "the refusal text names the limit");

GdkPixbuf* decodeIcoEntry(std::string_view bytes, const IcoEntry& entry, std::string* refusal) {
  return decode(bytes.substr(entry.offset, entry.size), "png", refusal);
}

}  // namespace

Image::Image(void* pixbuf) : pixbuf_(pixbuf) {}

Image::~Image() { g_object_unref(static_cast<GdkPixbuf*>(pixbuf_)); }

std::unique_ptr<Image> Image::loadFromFile(const std::string& path, std::string* refusal) {
  RegularFile::Contents file = RegularFile::read(path, MAXIMUM_FILE_SIZE);
  if (!file.wasRead()) {
    if (file.refused() && refusal != nullptr) *refusal = file.reason;
    return nullptr;
  }
  return loadFromData(file.bytes, refusal);
}

std::unique_ptr<Image> Image::loadFromData(std::string_view bytes, std::string* refusal) {
  if (bytes.empty()) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  std::optional<IcoEntry> largestPng;
  if (auto entries = readIcoDirectory(bytes)) {
    std::vector<IcoEntry> pngEntries;
    for (const IcoEntry& entry : *entries) {
      if (entry.isPng) pngEntries.push_back(entry);
    }
    largestPng = largestIcoEntry(pngEntries);
    auto largest = largestIcoEntry(*entries);
    if (largest && largest->isPng) {
      pixbuf = decodeIcoEntry(bytes, *largest, refusal);
      largestPng.reset();  // tried already
    }
  }
  // Everything else, bitmap icons included, is gdk-pixbuf's own work.
  if (pixbuf == nullptr) pixbuf = decode(bytes, nullptr, refusal);
  // An icon whose largest image is a bitmap that gdk-pixbuf cannot read may
  // still hold a readable PNG image.
  if (pixbuf == nullptr && largestPng) pixbuf = decodeIcoEntry(bytes, *largestPng, refusal);
  if (pixbuf == nullptr) return nullptr;
  // Another image of the file may have loaded after one was refused.
  if (refusal != nullptr) refusal->clear();
  return std::unique_ptr<Image>(new Image(pixbuf));
}

int Image::width() const { return gdk_pixbuf_get_width(static_cast<GdkPixbuf*>(pixbuf_)); }

int Image::height() const { return gdk_pixbuf_get_height(static_cast<GdkPixbuf*>(pixbuf_)); }

std::optional<std::string> Image::pngData() const {
  g_autofree gchar* buffer = nullptr;
  gsize size = 0;
  g_autoptr(GError) error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(static_cast<GdkPixbuf*>(pixbuf_), &buffer, &size, "png", &error,
                                 nullptr)) {
    return std::nullopt;
  }
  return std::string(buffer, size);
}

}  // namespace quorvel::platform
