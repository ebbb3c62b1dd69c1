#include "support/PngFiles.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quorvel::testkit {

namespace {

uint32_t crc32(const std::string& bytes) {
  static const std::array<uint32_t, 256> TABLE = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) c = TABLE[(c ^ byte) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void appendBigEndian(std::string& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
}

void appendLittleEndian(std::string& bytes, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void appendChunk(std::string& png, const std::string& type, const std::string& data) {
  appendBigEndian(png, static_cast<uint32_t>(data.size()));
  std::string body = type + data;
  png += body;
  appendBigEndian(png, crc32(body));
}

// A zlib stream of stored (uncompressed) blocks.
std::string storedZlib(const std::string& raw) {
  std::string stream = "\x78\x01";
  size_t at = 0;
  do {
    const size_t length = std::min<size_t>(raw.size() - at, 65535);
    const bool last = at + length == raw.size();
    stream += static_cast<char>(last ? 1 : 0);
    appendLittleEndian(stream, static_cast<uint32_t>(length), 2);
    appendLittleEndian(stream, static_cast<uint32_t>(~length & 0xFFFF), 2);
    stream.append(raw, at, length);
    at += length;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  appendBigEndian(stream, b << 16 | a);
  return stream;
}

}  // namespace

std::string greyPng(int width, int height, bool complete) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  appendBigEndian(header, static_cast<uint32_t>(width));
  appendBigEndian(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  appendChunk(png, "IHDR", header);
  // Each row: filter type 0, then one mid-grey byte per pixel.
  std::string row = std::string(1, '\0') + std::string(static_cast<size_t>(width), '\x80');
  std::string raw;
  for (int y = 0; y < (complete ? height : 1); ++y) raw += row;
  appendChunk(png, "IDAT", storedZlib(raw));
  appendChunk(png, "IEND", "");
  return png;
}

std::string icoHoldingPng(const std::string& png, int width, int height) {
  std::string ico = std::string("\0\0\1\0\1\0", 6);
  ico += static_cast<char>(width >= 256 ? 0 : width);
  ico += static_cast<char>(height >= 256 ? 0 : height);
  ico += std::string("\0\0\1\0\x20\0", 6);  // no palette, one plane, 32 bits
  appendLittleEndian(ico, static_cast<uint32_t>(png.size()), 4);
  appendLittleEndian(ico, 22, 4);
  return ico + png;
}

}  // namespace quorvel::testkit
