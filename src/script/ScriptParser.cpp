#include "script/ScriptParser.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quorvel::script {

namespace {

using Kind = ScriptToken::Kind;

constexpr std::array<std::string_view, 20> KEYWORDS = {
    "set",  "to",      "script",  "end",    "tell", "application", "open",
    "location", "store", "in",    "path",   "desktop", "folder",   "as",
    "text", "Unicode", "if",      "exists", "then", "delete",
};

bool isKeyword(const std::string& word) {
  return std::find(KEYWORDS.begin(), KEYWORDS.end(), word) != KEYWORDS.end();
}

// Where a block's commands stand; decides which commands are allowed.
struct Context {
  bool topLevel = true;
  bool inTell = false;
  int ifDepth = 0;
};

class Parser {
 public:
  explicit Parser(const std::vector<ScriptToken>& tokens) : tokens_(tokens) {}

  bool parseProgram(ScriptProgram& program) {
    if (tokens_.empty() || tokens_.back().kind != Kind::End) return fail("missing end of text");
    if (!parseBlock(Context{}, nullptr, program.statements)) return false;
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  const ScriptToken& peek() const { return tokens_[at_]; }

  const ScriptToken& next() {
    const ScriptToken& token = tokens_[at_];
    if (token.kind != Kind::End) ++at_;
    return token;
  }

  bool fail(const std::string& reason) {
    if (error_.empty()) {
      size_t line = tokens_.empty() ? 0 : tokens_[std::min(at_, tokens_.size() - 1)].line;
      error_ = "line " + std::to_string(line) + ": " + reason;
    }
    return false;
  }

  bool isWord(const ScriptToken& token, std::string_view word) const {
    return token.kind == Kind::Word && token.text == word;
  }

  bool expectWord(std::string_view word) {
    if (!isWord(peek(), word)) return fail("expected \"" + std::string(word) + "\"");
    next();
    return true;
  }

  bool expectName(std::string& name) {
    const ScriptToken& token = peek();
    if (token.kind != Kind::Word || isKeyword(token.text)) return fail("expected a name");
    name = next().text;
    return true;
  }

  bool expectLineEnd() {
    Kind kind = peek().kind;
    if (kind == Kind::End) return true;
    if (kind != Kind::LineEnd) return fail("expected the end of the line");
    next();
    return true;
  }

  void skipBlankLines() {
    while (peek().kind == Kind::LineEnd) next();
  }

  // Reads commands until "end <closer>" (or the end of the text at the top
  // level, where closer is null).
  bool parseBlock(const Context& context, const char* closer,
                  std::vector<ScriptStatement>& statements) {
    while (true) {
      skipBlankLines();
      const ScriptToken& token = peek();
      if (token.kind == Kind::End) {
        if (closer) return fail(std::string("missing \"end ") + closer + "\"");
        return true;
      }
      if (isWord(token, "end")) {
        if (!closer) return fail("\"end\" without an open block");
        next();
        if (!expectWord(closer)) return false;
        return expectLineEnd();
      }
      ScriptStatement statement;
      if (!parseStatement(context, statement)) return false;
      statements.push_back(std::move(statement));
    }
  }

  bool parseStatement(const Context& context, ScriptStatement& statement) {
    const ScriptToken& first = peek();
    statement.line = first.line;
    if (first.kind != Kind::Word) return fail("expected a command");
    const std::string word = next().text;

    if (word == "set") {
      statement.kind = ScriptStatement::Kind::Set;
      if (!expectName(statement.name) || !expectWord("to")) return false;
      if (!parseExpression(statement.expression)) return false;
      return expectLineEnd();
    }
    if (word == "script") {
      if (!context.topLevel) return fail("a script object is defined only at the top level");
      statement.kind = ScriptStatement::Kind::ScriptObject;
      if (!expectName(statement.name) || !expectLineEnd()) return false;
      Context inner = context;
      inner.topLevel = false;
      return parseBlock(inner, "script", statement.body);
    }
    if (word == "tell") {
      if (context.inTell) return fail("tell blocks do not nest");
      statement.kind = ScriptStatement::Kind::TellFinder;
      if (!expectWord("application")) return false;
      const ScriptToken& application = peek();
      if (application.kind != Kind::String || application.text != "Finder") {
        return fail("only Finder is told");
      }
      next();
      if (!expectLineEnd()) return false;
      Context inner = context;
      inner.topLevel = false;
      inner.inTell = true;
      return parseBlock(inner, "tell", statement.body);
    }
    if (word == "open") {
      if (!context.inTell) return fail("open location is a command of Finder");
      statement.kind = ScriptStatement::Kind::OpenLocation;
      if (!expectWord("location") || !parseExpression(statement.expression)) return false;
      return expectLineEnd();
    }
    if (word == "store") {
      statement.kind = ScriptStatement::Kind::Store;
      if (!expectWord("script") || !expectName(statement.name) || !expectWord("in")) return false;
      if (!parseExpression(statement.expression)) return false;
      return expectLineEnd();
    }
    if (word == "if") {
      if (!context.inTell) return fail("exists is a command of Finder");
      if (context.ifDepth >= ScriptParser::MAX_IF_DEPTH) return fail("if blocks nest too deep");
      statement.kind = ScriptStatement::Kind::IfExists;
      if (!expectWord("exists") || !parseExpression(statement.expression)) return false;
      if (!expectWord("then")) return false;
      if (peek().kind != Kind::LineEnd) return fail("expected the end of the line");
      next();
      Context inner = context;
      inner.topLevel = false;
      inner.ifDepth = context.ifDepth + 1;
      return parseBlock(inner, "if", statement.body);
    }
    if (word == "delete") {
      if (!context.inTell) return fail("delete is a command of Finder");
      statement.kind = ScriptStatement::Kind::Delete;
      if (!parseExpression(statement.expression)) return false;
      return expectLineEnd();
    }
    return fail("unknown command \"" + word + "\"");
  }

  bool parseExpression(ScriptExpression& expression) {
    while (true) {
      ScriptExpression::Term term;
      if (!parseTerm(term)) return false;
      expression.terms.push_back(std::move(term));
      if (peek().kind != Kind::Ampersand) return true;
      next();
    }
  }

  bool parseTerm(ScriptExpression::Term& term) {
    const ScriptToken& token = peek();
    if (token.kind == Kind::String) {
      term = {ScriptExpression::Term::Kind::Literal, next().text};
      return true;
    }
    if (token.kind == Kind::Word) {
      if (isKeyword(token.text)) return fail("expected a value");
      term = {ScriptExpression::Term::Kind::Variable, next().text};
      return true;
    }
    if (token.kind != Kind::OpenParen) return fail("expected a value");
    next();
    if (!expectWord("path") || !expectWord("to") || !expectWord("desktop")) return false;
    // Exactly the two spellings the launcher code uses.
    if (isWord(peek(), "as")) {
      next();
      if (!expectWord("text")) return false;
    } else {
      if (!expectWord("folder") || !expectWord("as") || !expectWord("Unicode") ||
          !expectWord("text")) {
        return false;
      }
    }
    if (peek().kind != Kind::CloseParen) return fail("expected \")\"");
    next();
    term = {ScriptExpression::Term::Kind::DesktopPath, {}};
    return true;
  }

  const std::vector<ScriptToken>& tokens_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

std::optional<ScriptProgram> ScriptParser::parse(const std::vector<ScriptToken>& tokens,
                                                 std::string* error) {
  Parser parser(tokens);
  ScriptProgram program;
  if (!parser.parseProgram(program)) {
    if (error) *error = parser.error();
    return std::nullopt;
  }
  return program;
}

}  // namespace quorvel::script
