#pragma once

#include <optional>
#include <string>

#include "script/ScriptHost.h"
#include "script/ScriptParser.h"

namespace quorvel::script {

// Compiles and runs the small script language of the desktop launchers:
// string literals, "&", variables, set, script objects, a tell block to
// Finder with open location, if exists and delete, store script, and the
// desktop folder's path (see ScriptParser for the grammar, ScriptPath for
// the colon-separated paths). Finder is the desktop's file manager, and
// every one of its commands, like the desktop folder itself, is asked of
// the host the run is given (ScriptHost): exists tests an item, delete
// moves it to the Trash, open location hands over the URL.
//
// store script hands the host the URL of the script object as a launcher
// to write. Only a run handler of the form
//     tell application "Finder" / open location <literal text> / end tell
// can be turned into one; any other run handler makes the store fail. The
// file a store writes is named by the last component of its script path; a
// path with an empty, "." or ".." component, or in folder form, is refused
// before the host sees it, so a name can never reach outside the folder the
// text names.
//
// A run compiles the whole text first: a compile error does nothing at
// all. A command that fails ends the run; nothing after it happens. Nothing
// is logged: the callers disregard script errors.
//
// No state between runs: safe from any thread for hosts that are, though
// the daemon runs its scripts on the main thread only. This folder is
// portable code and includes nothing else of the system.
class ScriptRuntime {
 public:
  // Compiles, then runs. False on a compile or a run error.
  static bool run(const std::string& source, ScriptHost& host);

  // Compiles only; none on a compile error, with a one-line reason in
  // *error when it is given. Touches nothing.
  static std::optional<ScriptProgram> compile(const std::string& source,
                                              std::string* error = nullptr);

  // Runs a compiled program. False on a run error.
  static bool execute(const ScriptProgram& program, ScriptHost& host);

  // The URL that a script object's run handler opens, when the handler is
  // exactly one tell block to Finder holding one open location of literal
  // text; none for anything else.
  static std::optional<std::string> launcherURL(const ScriptStatement& scriptObject);
};

}  // namespace quorvel::script
