#include "platform/Image.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/IcoReader.h"

namespace quorvel::platform {

namespace {

// Runs bytes through a loader; nullptr when it does not decode. With no
// type the loader picks its module by sniffing the bytes.
GdkPixbuf* decode(std::string_view bytes, const char* type) {
  GError* error = nullptr;
  GdkPixbufLoader* loader =
      type != nullptr ? gdk_pixbuf_loader_new_with_type(type, &error) : gdk_pixbuf_loader_new();
  if (loader == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                         bytes.size(), &error);
  g_clear_error(&error);
  // Closed in every case, or the loader complains when it is finalised.
  bool closed = gdk_pixbuf_loader_close(loader, &error);
  g_clear_error(&error);
  GdkPixbuf* pixbuf = nullptr;
  if (written && closed) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

GdkPixbuf* decodeIcoEntry(std::string_view bytes, const IcoEntry& entry) {
  return decode(bytes.substr(entry.offset, entry.size), "png");
}

}  // namespace

Image::Image(void* pixbuf) : pixbuf_(pixbuf) {}

Image::~Image() { g_object_unref(static_cast<GdkPixbuf*>(pixbuf_)); }

std::unique_ptr<Image> Image::loadFromFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return nullptr;
  return loadFromData(bytes);
}

std::unique_ptr<Image> Image::loadFromData(std::string_view bytes) {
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
      pixbuf = decodeIcoEntry(bytes, *largest);
      largestPng.reset();  // tried already
    }
  }
  // Everything else, bitmap icons included, is gdk-pixbuf's own work.
  if (pixbuf == nullptr) pixbuf = decode(bytes, nullptr);
  // An icon whose largest image is a bitmap that gdk-pixbuf cannot read may
  // still hold a readable PNG image.
  if (pixbuf == nullptr && largestPng) pixbuf = decodeIcoEntry(bytes, *largestPng);
  if (pixbuf == nullptr) return nullptr;
  return std::unique_ptr<Image>(new Image(pixbuf));
}

int Image::width() const { return gdk_pixbuf_get_width(static_cast<GdkPixbuf*>(pixbuf_)); }

int Image::height() const { return gdk_pixbuf_get_height(static_cast<GdkPixbuf*>(pixbuf_)); }

std::optional<std::string> Image::pngData() const {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(static_cast<GdkPixbuf*>(pixbuf_), &buffer, &size, "png", &error,
                                 nullptr)) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::string data(buffer, size);
  g_free(buffer);
  return data;
}

}  // namespace quorvel::platform
