#pragma once

#include <string>

namespace quorvel::platform {

// Shows a folder (a URI, such as a mounted share's) in the file manager
// that the running desktop would choose, trying in turn:
//   1. the user's explicit default for inode/directory, from the
//      mimeapps.list files in the order the freedesktop rules give them
//      (XDG_CURRENT_DESKTOP's own lists, kde-mimeapps.list and the like,
//      before the plain ones);
//   2. the desktop's own file manager, after XDG_CURRENT_DESKTOP: KDE
//      through KIO (kioclient5 exec, then Dolphin), GNOME Nautilus, Xfce
//      Thunar, MATE Caja, Cinnamon nemo, LXQt pcmanfm-qt, LXDE pcmanfm;
//   3. a file manager that owns org.freedesktop.FileManager1 on the session
//      bus (a window of the instance that runs; none is started for it);
//   4. any application for folders: GIO's default, then the others.
// A program started for it that exits with a failure, or is killed, within
// its first seconds has not shown the folder, and the next way is tried.
// Each bus call is bounded.
//
// No state: safe from any thread.
class FolderWindow {
 public:
  enum class Way { UserDefault, DesktopOwn, FileManagerService, AnyApplication, None };

  struct Result {
    Way way = Way::None;
    // The program that showed it (an application's name, or kioclient5).
    std::string shownBy;
    // Why each way that was tried failed, "; " between them.
    std::string whyNot;
  };

  static Result show(const std::string& uri);

  // How long a program started to show a folder is watched: one that exits
  // with a failure within this time did not show it.
  static constexpr int FIRST_SECONDS = 3;
};

}  // namespace quorvel::platform
