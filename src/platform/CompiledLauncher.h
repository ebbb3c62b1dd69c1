#pragma once

#include <optional>
#include <string>

namespace quorvel::platform {

// The file that "store script" writes for a script object whose run handler
// opens one URL: an executable POSIX shell script that, when run, opens the
// URL with "gio open", falling back to "xdg-open" when gio is missing or
// fails.
//
// The URL stands in the file single-quoted, each ' written as '\'', so that
// no byte of it can become shell syntax. A URL that a shell script cannot
// carry (a NUL byte), or that an opener would take for an option (a leading
// "-"), is refused.
//
// The file is written completely under a temporary name in the target
// folder, flushed to disk, and only then given its name, without ever
// replacing an item that holds the name already. No state: safe from any
// thread.
class CompiledLauncher {
 public:
  // The text of the launcher for the URL; none when it cannot carry it.
  static std::optional<std::string> shellText(const std::string& url);

  // Writes the launcher to the absolute POSIX path (mode 0755). False when
  // the URL is refused, the name is taken, or anything fails; nothing is
  // then left behind.
  static bool store(const std::string& posixPath, const std::string& url);

  // The text quoted for a POSIX shell as one word.
  static std::string shellQuote(const std::string& text);
};

}  // namespace quorvel::platform
