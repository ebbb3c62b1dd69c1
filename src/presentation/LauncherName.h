#pragma once

#include <string>

namespace quorvel {

// Where a disk's launcher goes on the desktop and what it is called there.
//
// The file name is the label made into one visible file name: each control
// character (NUL, line feed, escape and the rest of C0, DEL, C1, the line and
// paragraph separators) becomes a blank, as in the shown name; "/" and ":"
// become "-", a leading "." (which would hide the file) becomes "-", and an
// empty label becomes "Disk". Candidate number n > 1 adds " n" before the
// ".desktop" extension; that is how a launcher steps aside for an item in
// the way or another disk with the same label. A name too long for one file
// name is cut, never inside a UTF-8 sequence, so that the whole file name
// with suffix and extension stays within MAXIMUM_FILE_NAME_BYTES.
//
// No state: safe from any thread.
class LauncherName {
 public:
  // The name without suffix and extension, uncut.
  static std::string visibleName(const std::string& label);

  // The file name of candidate n (1 for the first), with ".desktop".
  static std::string fileName(const std::string& label, int candidate);

  // The name the desktop shows: the disk's displayName (base/TextRules.h),
  // with the " n" suffix of candidate n > 1.
  static std::string displayName(const std::string& label, int candidate);

  static constexpr const char* EXTENSION = ".desktop";
  static constexpr size_t MAXIMUM_FILE_NAME_BYTES = 255;
  // How many candidates a publication tries before it gives up.
  static constexpr int MAXIMUM_CANDIDATES = 1000;
};

}  // namespace quorvel
