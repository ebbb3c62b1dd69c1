#pragma once

#include <optional>
#include <string>

namespace quorvel::script {

// The colon-separated paths of the script language, and their POSIX forms.
//
// A script path is an absolute POSIX path without its leading "/", with
// every "/" written as ":" and every ":" written as "/". The root has no
// name, so "/home/u/Desktop" is "home:u:Desktop", the folder form
// "/home/u/Desktop/" is "home:u:Desktop:", and "/" is the empty text. The
// mapping is exact both ways for every absolute path: toPosix(fromPosix(p))
// gives p back byte for byte, and fromPosix(toPosix(s)) gives s.
//
// A "/" in a script path is part of a name, never a separator, so a name
// taken from a label can never climb out of its folder through one.
//
// No state: safe from any thread.
class ScriptPath {
 public:
  // The script path of an absolute POSIX path; none when it is not absolute.
  static std::optional<std::string> fromPosix(const std::string& posixPath);

  // The POSIX path of a script path.
  static std::string toPosix(const std::string& scriptPath);

  // The script path of a folder: its POSIX path, trailing slashes, repeated
  // slashes and "." components dropped, in folder form (ending in ":",
  // except the root, which is empty). A ".." stays, since dropping it would
  // change the folder where a link leads; itemPath then refuses the path.
  // None when the folder is not absolute.
  static std::optional<std::string> folderFromPosix(const std::string& posixFolder);

  // The POSIX path of the item that a command acts on. Refused (none): an
  // empty path, an empty, "." or ".." component, a NUL byte. The folder
  // form (one trailing ":") names the folder itself, unless nameRequired,
  // where the path must end in a file name.
  static std::optional<std::string> itemPath(const std::string& scriptPath, bool nameRequired);
};

}  // namespace quorvel::script
