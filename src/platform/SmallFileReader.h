#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quorvel::platform {

// Reads a small regular file whole, relative to an open folder: the file is
// opened without following a symlink and without blocking (a FIFO put in
// its place cannot stall the reader), and anything that is not a regular
// file, or is larger than maxBytes, is refused. On failure *error, when
// given, gets an errno value (EFBIG for too large, EINVAL for not regular).
//
// No state: safe from any thread.
std::optional<std::string> readSmallRegularFile(int folder, const std::string& name,
                                                size_t maxBytes, int* error = nullptr);

}  // namespace quorvel::platform
