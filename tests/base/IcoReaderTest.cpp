#include "base/IcoReader.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/Image.h"
#include "support/TempHome.h"

namespace quorvel::platform {
namespace {

std::string fixture(const std::string& name) {
  return testkit::readFile(std::string(QUORVEL_FIXTURES_DIR) + "/icons/" + name);
}

void put16(std::string& bytes, uint16_t value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>(value >> 8);
}

void put32(std::string& bytes, uint32_t value) {
  put16(bytes, static_cast<uint16_t>(value & 0xFFFF));
  put16(bytes, static_cast<uint16_t>(value >> 16));
}

std::string header(uint16_t reserved, uint16_t type, uint16_t count) {
  std::string bytes;
  put16(bytes, reserved);
  put16(bytes, type);
  put16(bytes, count);
  return bytes;
}

std::string entry(uint8_t width, uint8_t height, uint16_t bitCount, uint32_t size,
                  uint32_t offset) {
  std::string bytes;
  bytes += static_cast<char>(width);
  bytes += static_cast<char>(height);
  bytes += '\0';  // colours
  bytes += '\0';  // reserved
  put16(bytes, 1);
  put16(bytes, bitCount);
  put32(bytes, size);
  put32(bytes, offset);
  return bytes;
}

TEST(IcoReaderTest, ReadsTheFixtureDirectories) {
  auto bitmaps = readIcoDirectory(fixture("bitmap.ico"));
  ASSERT_TRUE(bitmaps);
  ASSERT_EQ(bitmaps->size(), 2u);
  EXPECT_EQ((*bitmaps)[0].width, 8u);
  EXPECT_EQ((*bitmaps)[1].width, 16u);
  EXPECT_FALSE((*bitmaps)[0].isPng || (*bitmaps)[1].isPng);
  EXPECT_EQ(largestIcoEntry(*bitmaps)->width, 16u);

  auto mixed = readIcoDirectory(fixture("png-entry.ico"));
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->size(), 2u);
  EXPECT_FALSE((*mixed)[0].isPng);
  EXPECT_TRUE((*mixed)[1].isPng);
  EXPECT_EQ(largestIcoEntry(*mixed)->height, 48u);

  EXPECT_FALSE(readIcoDirectory(fixture("apple.icns")));
  EXPECT_FALSE(readIcoDirectory(fixture("not-an-image")));
}

TEST(IcoReaderTest, RefusesMalformedDirectories) {
  const std::string data(64, 'x');
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"short header", header(0, 1, 1).substr(0, 5)},
      {"reserved not zero", header(1, 1, 1) + entry(1, 1, 32, 8, 22) + data},
      {"cursor, not icon", header(0, 2, 1) + entry(1, 1, 32, 8, 22) + data},
      {"no entries", header(0, 1, 0) + data},
      {"directory cut short", header(0, 1, 2) + entry(1, 1, 32, 8, 38)},
      {"entry cut short", header(0, 1, 1) + entry(1, 1, 32, 8, 22).substr(0, 15)},
      {"data beyond the end", header(0, 1, 1) + entry(1, 1, 32, 65, 22) + data},
      {"offset beyond the end", header(0, 1, 1) + entry(1, 1, 32, 1, 4000) + data},
      {"offset and size overflow", header(0, 1, 1) + entry(1, 1, 32, 0x20, 0xFFFFFFF0u) + data},
      {"zero size", header(0, 1, 1) + entry(1, 1, 32, 0, 22) + data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(readIcoDirectory(c.bytes));
    EXPECT_EQ(Image::loadFromData(c.bytes), nullptr);
  }
}

TEST(IcoReaderTest, KeepsOnlyEntriesWhollyInsideTheData) {
  std::string bytes = header(0, 1, 3) + entry(0, 0, 32, 16, 54) + entry(16, 16, 32, 100, 54) +
                      entry(32, 32, 8, 10, 60);
  bytes += std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8, '\0');  // 16 bytes at 54
  auto entries = readIcoDirectory(bytes);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].width, 256u);  // a stored 0 means 256
  EXPECT_TRUE((*entries)[0].isPng);
  EXPECT_EQ((*entries)[1].width, 32u);
  EXPECT_FALSE((*entries)[1].isPng);  // its bytes begin after the signature
  // A PNG entry that does not decode leaves nothing to load.
  EXPECT_EQ(Image::loadFromData(bytes), nullptr);
}

TEST(IcoReaderTest, LargestPrefersPixelsThenDepthThenSize) {
  auto make = [](uint32_t width, uint32_t height, uint16_t bits, uint32_t size) {
    IcoEntry e;
    e.width = width;
    e.height = height;
    e.bitCount = bits;
    e.size = size;
    return e;
  };
  EXPECT_FALSE(largestIcoEntry({}));
  EXPECT_EQ(largestIcoEntry({make(16, 16, 32, 9), make(32, 32, 4, 1)})->width, 32u);
  EXPECT_EQ(largestIcoEntry({make(32, 32, 8, 9), make(32, 32, 32, 1)})->bitCount, 32);
  EXPECT_EQ(largestIcoEntry({make(32, 32, 32, 9), make(32, 32, 32, 10)})->size, 10u);
  EXPECT_EQ(largestIcoEntry({make(64, 16, 32, 1), make(16, 32, 32, 1)})->width, 64u);
}

TEST(IcoReaderTest, TruncatedIconsDoNotLoadPastTheirEnd) {
  const std::string whole = fixture("png-entry.ico");
  auto image = Image::loadFromData(whole);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 48);
  for (size_t size = 0; size < whole.size(); size += 7) {
    SCOPED_TRACE(size);
    auto partial = Image::loadFromData(std::string_view(whole).substr(0, size));
    if (partial) {
      EXPECT_LT(partial->width(), 48);  // the PNG image was cut off
    }
  }
}

}  // namespace
}  // namespace quorvel::platform
