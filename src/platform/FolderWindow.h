#pragma once

#include <string>

namespace quorvel::platform {

// Shows a folder (a URI, such as a mounted share's) in the user's file
// manager: through org.freedesktop.FileManager1 ShowFolders when a file
// manager owns that name on the session bus (it opens a window of the
// instance that runs already, and no other file manager gets started), else
// with the default application for inode/directory. Each bus call is
// bounded.
//
// No state: safe from any thread.
class FolderWindow {
 public:
  enum class Way { FileManagerService, DefaultApplication, None };

  struct Result {
    Way way = Way::None;
    // With None: why nothing could show the folder.
    std::string whyNot;
  };

  static Result show(const std::string& uri);
};

}  // namespace quorvel::platform
