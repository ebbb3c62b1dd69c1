#pragma once

#include <optional>
#include <string>

namespace quorvel::platform {

class Image;

// The launchers' icon as every desktop reads it: a PNG copy of the image in
// the icon cache ($XDG_CACHE_HOME/Quorvel, by default ~/.cache/Quorvel),
// named by a launcher's Icon key with its absolute path. The copy is named
// after a hash of its contents, so no file name can be steered from outside,
// and a later change of the icon file leaves the launchers already written
// with the icon they had.
//
// No state; call on the main thread.
class CustomIcon {
 public:
  // Saves the copy unless an intact one is there already; its absolute
  // path, or none when it cannot be saved.
  static std::optional<std::string> savePngCopy(const Image& image);

  // The icon cache folder (not created), or none without a home folder.
  static std::optional<std::string> cacheDirectory();
};

}  // namespace quorvel::platform
