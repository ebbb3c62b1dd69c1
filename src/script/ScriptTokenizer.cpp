#include "script/ScriptTokenizer.h"

#include <optional>

#include "base/TextRules.h"

namespace quorvel::script {

namespace {

bool isWordStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isWordPart(char c) { return isWordStart(c) || (c >= '0' && c <= '9'); }

std::optional<std::vector<ScriptToken>> fail(std::string* error, size_t line,
                                             const std::string& reason) {
  if (error) *error = "line " + std::to_string(line) + ": " + reason;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<ScriptToken>> ScriptTokenizer::tokenize(const std::string& source,
                                                                  std::string* error) {
  std::vector<ScriptToken> tokens;
  size_t line = 1;
  size_t at = 0;
  const size_t size = source.size();
  while (at < size) {
    char c = source[at];
    if (c == ' ' || c == '\t') {
      ++at;
    } else if (c == '\n' || c == '\r') {
      tokens.push_back({ScriptToken::Kind::LineEnd, {}, line});
      // A CR LF pair is one line break.
      at += (c == '\r' && at + 1 < size && source[at + 1] == '\n') ? 2 : 1;
      ++line;
    } else if (c == '&') {
      tokens.push_back({ScriptToken::Kind::Ampersand, "&", line});
      ++at;
    } else if (c == '(') {
      tokens.push_back({ScriptToken::Kind::OpenParen, "(", line});
      ++at;
    } else if (c == ')') {
      tokens.push_back({ScriptToken::Kind::CloseParen, ")", line});
      ++at;
    } else if (isWordStart(c)) {
      size_t end = at + 1;
      while (end < size && isWordPart(source[end])) ++end;
      tokens.push_back({ScriptToken::Kind::Word, source.substr(at, end - at), line});
      at = end;
    } else if (c == '"') {
      const size_t startLine = line;
      std::string value;
      ++at;
      bool closed = false;
      while (at < size) {
        char b = source[at++];
        if (b == '"') {
          closed = true;
          break;
        }
        if (b == '\\') {
          if (at >= size) break;
          std::optional<char> escaped = scriptEscapeValue(source[at++]);
          if (!escaped) return fail(error, line, "unknown escape in a string literal");
          value += *escaped;
          continue;
        }
        if (b == '\n') ++line;
        value += b;
      }
      if (!closed) return fail(error, startLine, "unterminated string literal");
      tokens.push_back({ScriptToken::Kind::String, std::move(value), startLine});
    } else {
      return fail(error, line, "unexpected character");
    }
  }
  tokens.push_back({ScriptToken::Kind::End, {}, line});
  return tokens;
}

}  // namespace quorvel::script
