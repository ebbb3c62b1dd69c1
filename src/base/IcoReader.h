#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

// One image of a Windows icon file, as its directory describes it.
struct IcoEntry {
  uint32_t width = 0;   // 1..256 (a stored 0 means 256)
  uint32_t height = 0;  // 1..256
  uint16_t bitCount = 0;
  uint32_t offset = 0;  // where the image data starts in the file
  uint32_t size = 0;    // how many bytes it has; never 0
  bool isPng = false;   // the data is a PNG stream, not a bitmap
};

// Reads the directory of a Windows icon file (.ico): the 6-byte header
// (reserved 0, type 1, entry count) and the 16-byte entries after it.
//
// The bytes come from a file anyone may have put in a support directory, so
// nothing is trusted: an entry whose data does not lie wholly inside the
// bytes is dropped, and the result is none when the header is not that of
// an icon file, the directory is cut short, or no entry is left. The result
// never points outside `bytes`. Pure, safe from any thread; it is also the
// fuzz target's entry point.
std::optional<std::vector<IcoEntry>> readIcoDirectory(std::string_view bytes);

// The entry with the most pixels; among equals the deeper, then the bigger
// one. None for an empty list.
std::optional<IcoEntry> largestIcoEntry(const std::vector<IcoEntry>& entries);

}  // namespace quorvel
