#pragma once

#include <optional>
#include <string>

namespace quorvel::platform {

class Image;

// Gives a file a custom icon the way GNOME's file manager and desktop read
// them: the GIO attribute metadata::custom-icon on the file, naming a PNG
// copy of the image kept in the icon cache ($XDG_CACHE_HOME/Quorvel, by
// default ~/.cache/Quorvel). The copy is named after a hash of its contents,
// so no file name can be steered by the file that gets the icon, and a later
// change of the icon file leaves the icons already given untouched.
//
// The metadata lives in the desktop's metadata service (gvfs, over the
// session bus). Where that service is missing, attaching fails and says so
// by its result; nothing is thrown. Call on the main thread.
class CustomIcon {
 public:
  // Saves the copy and attaches it to the file at path; false when either
  // step fails.
  static bool attach(const Image& image, const std::string& path);

  // The icon cache folder (not created), or none without a home folder.
  static std::optional<std::string> cacheDirectory();

  // The name the metadata attribute goes under.
  static constexpr const char* ATTRIBUTE = "metadata::custom-icon";
};

}  // namespace quorvel::platform
