#include "base/IcoReader.h"

#include <cstring>

namespace quorvel {

namespace {

constexpr size_t HEADER_SIZE = 6;
constexpr size_t ENTRY_SIZE = 16;
constexpr uint16_t TYPE_ICON = 1;
constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint16_t readLittle16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

uint32_t readLittle32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(readLittle16(bytes, at)) |
         (static_cast<uint32_t>(readLittle16(bytes, at + 2)) << 16);
}

}  // namespace

std::optional<std::vector<IcoEntry>> readIcoDirectory(std::string_view bytes) {
  if (bytes.size() < HEADER_SIZE) return std::nullopt;
  if (readLittle16(bytes, 0) != 0 || readLittle16(bytes, 2) != TYPE_ICON) return std::nullopt;
  const size_t count = readLittle16(bytes, 4);
  if (count == 0) return std::nullopt;
  // At most 65535 entries of 16 bytes: no overflow in size_t.
  if (bytes.size() - HEADER_SIZE < count * ENTRY_SIZE) return std::nullopt;

  std::vector<IcoEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = HEADER_SIZE + i * ENTRY_SIZE;
    IcoEntry entry;
    auto width = static_cast<unsigned char>(bytes[at]);
    auto height = static_cast<unsigned char>(bytes[at + 1]);
    entry.width = width == 0 ? 256 : width;
    entry.height = height == 0 ? 256 : height;
    entry.bitCount = readLittle16(bytes, at + 6);
    entry.size = readLittle32(bytes, at + 8);
    entry.offset = readLittle32(bytes, at + 12);
    const uint64_t end = static_cast<uint64_t>(entry.offset) + entry.size;
    if (entry.size == 0 || end > bytes.size()) continue;
    entry.isPng = entry.size >= sizeof PNG_SIGNATURE &&
                  std::memcmp(bytes.data() + entry.offset, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
    entries.push_back(entry);
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

std::optional<IcoEntry> largestIcoEntry(const std::vector<IcoEntry>& entries) {
  std::optional<IcoEntry> best;
  for (const IcoEntry& entry : entries) {
    if (!best) {
      best = entry;
      continue;
    }
    const uint64_t pixels = static_cast<uint64_t>(entry.width) * entry.height;
    const uint64_t bestPixels = static_cast<uint64_t>(best->width) * best->height;
    if (pixels != bestPixels) {
      if (pixels > bestPixels) best = entry;
    } else if (entry.bitCount != best->bitCount) {
      if (entry.bitCount > best->bitCount) best = entry;
    } else if (entry.size > best->size) {
      best = entry;
    }
  }
  return best;
}

}  // namespace quorvel
