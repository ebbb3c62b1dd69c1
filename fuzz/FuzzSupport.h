#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::fuzzing {

// What the fuzz targets share: a private temporary home for the process,
// a quiet log, and small file helpers.
//
// Each fuzzer process (every libFuzzer job or worker is one) makes its own
// home in LLVMFuzzerInitialize and removes it when it exits normally. All of
// it runs on the fuzzer's one thread.

// Makes the test kit's temporary home for the whole process (see
// support/TemporaryHome.h), with an empty desktop, and takes the session bus
// and the display away, so that nothing a target does reaches the user's
// own files or session. Returns its root. Aborts when the folder cannot be
// made: a fuzzer without its home must not run at all.
std::string makeTemporaryHome();

// Keeps the daemon's log lines out of the fuzzer's output and out of the
// system log, where millions of "Received event message" reports would bury
// everything else. Logger still builds and hands over every line.
void quietSystemLog();

// Writes the file whole, replacing it; false on failure.
bool writeWholeFile(const std::string& path, const uint8_t* data, size_t size);
// The file's contents; empty when it cannot be read.
std::string readWholeFile(const std::string& path);

// Removes everything inside the folder (never following symlinks), leaving
// the folder itself; creates it when it is missing.
void emptyFolder(const std::string& path);

// Stops the fuzzer with a crash that libFuzzer records, saying why.
[[noreturn]] void fail(const char* why);

}  // namespace quorvel::fuzzing
