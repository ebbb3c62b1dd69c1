#pragma once

#include <optional>
#include <string>
#include <vector>

#include "script/ScriptTokenizer.h"

namespace quorvel::script {

// A value built from terms joined by "&".
struct ScriptExpression {
  struct Term {
    enum class Kind {
      Literal,      // text: the literal's value
      Variable,     // text: the variable's name
      DesktopPath,  // (path to desktop as text), (path to desktop folder as Unicode text)
    };
    Kind kind = Kind::Literal;
    std::string text;
  };
  std::vector<Term> terms;  // never empty
};

// One command of a compiled script, with the block it opens, if any.
struct ScriptStatement {
  enum class Kind {
    Set,           // set <name> to <expression>
    ScriptObject,  // script <name> ... end script; body is its run handler
    TellFinder,    // tell application "Finder" ... end tell
    OpenLocation,  // open location <expression>
    Store,         // store script <name> in <expression>
    IfExists,      // if exists <expression> then ... end if
    Delete,        // delete <expression>
  };
  Kind kind = Kind::Set;
  size_t line = 0;
  std::string name;
  ScriptExpression expression;
  std::vector<ScriptStatement> body;
};

struct ScriptProgram {
  std::vector<ScriptStatement> statements;
};

// Turns tokens into a program of the small script language the launcher
// code speaks, and nothing more. One command per line; blank lines are
// allowed. Keywords and names are case-sensitive, and a keyword is never a
// name. Besides the grammar itself, these are compile errors:
//   - a script object defined anywhere but at the top level,
//   - a tell block inside another, or one addressed to anything but Finder,
//   - open location, exists or delete outside a tell block to Finder,
//   - if blocks nested deeper than MAX_IF_DEPTH.
//
// No state: safe from any thread. Also an entry point for fuzzing.
class ScriptParser {
 public:
  static constexpr int MAX_IF_DEPTH = 16;

  // The program; none on error, with a one-line reason in *error when it is
  // given.
  static std::optional<ScriptProgram> parse(const std::vector<ScriptToken>& tokens,
                                            std::string* error = nullptr);
};

}  // namespace quorvel::script
