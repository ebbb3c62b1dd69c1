#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::script {

// One token of a script text.
struct ScriptToken {
  enum class Kind {
    Word,        // a name or keyword: a letter or "_", then letters, digits, "_"
    String,      // a string literal; text holds its value, escapes resolved
    Ampersand,   // "&"
    OpenParen,   // "("
    CloseParen,  // ")"
    LineEnd,     // a line feed, a carriage return, or both as a pair
    End,         // the end of the text; always the last token
  };
  Kind kind;
  std::string text;
  size_t line;  // 1-based, for error texts
};

// Splits a script text into tokens. Blanks and tabs separate tokens; there
// are no comments. Inside a string literal every byte stands for itself
// (line breaks and NUL bytes included) except the escapes \\ \" \n \r \t.
// Any other character, an unknown escape or an unterminated literal fails
// the whole text.
//
// No state: safe from any thread. Also the entry point for fuzzing.
class ScriptTokenizer {
 public:
  // The tokens, ending with End; none on error, with a one-line reason in
  // *error when it is given.
  static std::optional<std::vector<ScriptToken>> tokenize(const std::string& source,
                                                          std::string* error = nullptr);
};

}  // namespace quorvel::script
