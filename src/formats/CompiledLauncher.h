#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "formats/LauncherIdentity.h"

namespace quorvel {

// The two kinds of launcher file. KDE's Dolphin asks "Open / Execute /
// Cancel" before it runs any launcher of type Application, Plasma's desktop
// does not; a Link to the share's anonymous URL opens in both without a
// question, through KIO's own smb worker. Every other desktop gets the
// Application, which runs quorvel-open.
enum class LauncherForm { RUNS_OPENER, LINKS_TO_SHARE };

// What a launcher says about itself beside the URL it opens: the name the
// desktop shows, the disk it stands for (its mark, which only tells which
// disk it is for: the daemon knows its own files by their record), the
// absolute path of its icon, and the program that opens the URL (none:
// quorvel-open beside the running binary).
struct LauncherDetails {
  std::string name;
  std::optional<std::string> diskUuid;
  std::optional<std::string> iconPath;
  std::optional<std::string> openerProgram;
  // Told the written file's identity once it is complete, before it gets
  // its name, so that a daemon killed in between still knows it for its own.
  std::function<void(const LauncherIdentity&)> onWritten;
  LauncherForm form = LauncherForm::RUNS_OPENER;
  // Told the errno when the file cannot be written into the folder (a
  // read-only or full file system, no right to write).
  std::function<void(int error)> onFailed;
};

// The file that "store script" writes for a script object whose run handler
// opens one URL: a freedesktop Desktop Entry of type Application whose Exec
// line runs quorvel-open, from the running daemon's own folder, with the
// URL. quorvel-open mounts the share and shows it in the file manager
// (`gio open` alone cannot: GLib does not mount). This is what the desktops
// launch on a double-click (GNOME's desktop, Xfce, MATE, Cinnamon, KDE).
//
//   [Desktop Entry]
//   Version=1.0
//   Type=Application
//   Name=...
//   Exec="/usr/bin/quorvel-open" "smb://guest:@10.0.0.5/USB"
//   Icon=/home/alice/.cache/Quorvel/icon-....png     (with an icon only)
//   X-Quorvel-Disk=...                               (with a disk only)
//
// or, as a Link (LauncherForm::LINKS_TO_SHARE), the same with
//   Type=Link
//   URL=smb://10.0.0.5/USB                           (the URL without its user)
// in place of the Type and Exec lines.
//
// Every value is escaped as a Desktop Entry string (escapeDesktopEntryString),
// so no byte of it can start a new line or a new key; the URL is quoted as
// one Exec argument by the full quoting rules, and so is the program's path, so no byte of
// either can add an argument or a field code. A URL with a NUL byte, or one
// that quorvel-open would take for an option (a leading "-"), is refused,
// and so is a program path that is not absolute or holds a NUL byte.
//
// The file is written completely under a hidden temporary name in the target
// folder (mode 0755, writable by its owner only), flushed to disk, and only
// then given its name, without ever replacing an item that holds the name
// already. No state: safe from any thread.
class CompiledLauncher {
 public:
  // The launcher's text for the URL; none when it cannot carry it.
  static std::optional<std::string> desktopEntryText(const std::string& url,
                                                     const LauncherDetails& details);

  // Writes the launcher to the absolute POSIX path. False when the URL is
  // refused, the name is taken, or anything fails; nothing is then left
  // behind.
  static bool store(const std::string& posixPath, const std::string& url,
                    const LauncherDetails& details);

  // The text as one double-quoted Exec argument, before
  // escapeDesktopEntryString (base/TextRules.h):
  // ", `, $ and \ preceded by a backslash, and each % doubled.
  static std::string execArgument(std::string_view text);

  // The URL as a Link carries it: an smb:// URL without the user part of
  // its authority ("smb://guest:@10.0.0.5/USB" is "smb://10.0.0.5/USB"),
  // which the file managers take as anonymous; any other URL as it is.
  static std::string anonymousUrl(const std::string& url);

  // The launcher's text is one that store wrote: it carries the disk mark
  // and runs the opener program.
  static bool isLauncherOf(std::string_view text, const std::string& openerProgram);

  // The program that opens a launcher's URL.
  static constexpr const char* OPENER_PROGRAM = "quorvel-open";

  // The key of the disk mark.
  static constexpr const char* MARK_KEY = "X-Quorvel-Disk";
};

}  // namespace quorvel
