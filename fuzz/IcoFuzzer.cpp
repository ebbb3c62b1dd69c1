// The ICO directory reader, on arbitrary bytes.
//
// Whatever the bytes, every entry it gives must describe image data lying
// wholly inside them, with a size above 0 and dimensions of 1 to 256, and a
// PNG mark only where the data starts with the PNG signature: the icon
// loader hands exactly that range to the PNG decoder. The largest entry must
// be one of the entries, with no other entry having more pixels.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "FuzzSupport.h"
#include "base/IcoReader.h"

using quorvel::fuzzing::fail;
using quorvel::IcoEntry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto entries = quorvel::readIcoDirectory(bytes);
  if (!entries) return 0;
  if (entries->empty()) fail("an empty directory instead of none");

  static const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint64_t mostPixels = 0;
  for (const IcoEntry& entry : *entries) {
    if (entry.size == 0) fail("an entry without data");
    if (static_cast<uint64_t>(entry.offset) + entry.size > size) fail("data outside the bytes");
    if (entry.width < 1 || entry.width > 256 || entry.height < 1 || entry.height > 256) {
      fail("a dimension outside 1 to 256");
    }
    bool png = entry.size >= sizeof PNG_SIGNATURE &&
               std::memcmp(data + entry.offset, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
    if (png != entry.isPng) fail("a wrong PNG mark");
    uint64_t pixels = static_cast<uint64_t>(entry.width) * entry.height;
    if (pixels > mostPixels) mostPixels = pixels;
  }

  auto largest = quorvel::largestIcoEntry(*entries);
  if (!largest) fail("no largest entry of a non-empty directory");
  if (static_cast<uint64_t>(largest->width) * largest->height != mostPixels) {
    fail("the largest entry has fewer pixels than another");
  }
  bool listed = false;
  for (const IcoEntry& entry : *entries) {
    listed = listed || (entry.offset == largest->offset && entry.size == largest->size &&
                        entry.width == largest->width && entry.height == largest->height &&
                        entry.bitCount == largest->bitCount);
  }
  if (!listed) fail("the largest entry is not one of the entries");
  return 0;
}
