#include "script/ScriptRuntime.h"

#include <map>

#include "script/ScriptHost.h"
#include "script/ScriptPath.h"

namespace quorvel::script {

namespace {

// A variable's value: a text or a script object of the running program.
struct Value {
  const ScriptStatement* script = nullptr;
  std::string text;
};

class Execution {
 public:
  explicit Execution(ScriptHost& host) : host_(host) {}

  bool run(const std::vector<ScriptStatement>& statements) {
    for (const ScriptStatement& statement : statements) {
      if (!runStatement(statement)) return false;
    }
    return true;
  }

 private:
  bool runStatement(const ScriptStatement& statement) {
    using Kind = ScriptStatement::Kind;
    switch (statement.kind) {
      case Kind::Set: {
        std::optional<Value> value = evaluate(statement.expression);
        if (!value) return false;
        variables_[statement.name] = std::move(*value);
        return true;
      }
      case Kind::ScriptObject:
        variables_[statement.name] = Value{&statement, {}};
        return true;
      case Kind::TellFinder:
        return run(statement.body);
      case Kind::OpenLocation: {
        std::optional<std::string> url = evaluateText(statement.expression);
        return url && host_.openLocation(*url);
      }
      case Kind::Store:
        return store(statement);
      case Kind::IfExists: {
        std::optional<std::string> path = evaluateItemPath(statement.expression, false);
        if (!path) return false;
        if (!host_.itemExists(*path)) return true;
        return run(statement.body);
      }
      case Kind::Delete: {
        std::optional<std::string> path = evaluateItemPath(statement.expression, false);
        return path && host_.moveToTrash(*path);
      }
    }
    return false;
  }

  bool store(const ScriptStatement& statement) {
    auto found = variables_.find(statement.name);
    if (found == variables_.end() || found->second.script == nullptr) return false;
    std::optional<std::string> url = ScriptRuntime::launcherURL(*found->second.script);
    if (!url) return false;
    std::optional<std::string> path = evaluateItemPath(statement.expression, true);
    if (!path) return false;
    return host_.storeLauncher(*path, *url);
  }

  std::optional<Value> evaluate(const ScriptExpression& expression) {
    // A lone variable may hold a script object; "&" joins texts only.
    if (expression.terms.size() == 1 &&
        expression.terms[0].kind == ScriptExpression::Term::Kind::Variable) {
      auto found = variables_.find(expression.terms[0].text);
      if (found == variables_.end()) return std::nullopt;
      return found->second;
    }
    std::optional<std::string> text = evaluateText(expression);
    if (!text) return std::nullopt;
    return Value{nullptr, std::move(*text)};
  }

  std::optional<std::string> evaluateText(const ScriptExpression& expression) {
    std::string text;
    for (const ScriptExpression::Term& term : expression.terms) {
      switch (term.kind) {
        case ScriptExpression::Term::Kind::Literal:
          text += term.text;
          break;
        case ScriptExpression::Term::Kind::Variable: {
          auto found = variables_.find(term.text);
          if (found == variables_.end() || found->second.script != nullptr) return std::nullopt;
          text += found->second.text;
          break;
        }
        case ScriptExpression::Term::Kind::DesktopPath: {
          std::optional<std::string> desktop = host_.desktopFolder();
          if (!desktop) return std::nullopt;
          std::optional<std::string> folder = ScriptPath::folderFromPosix(*desktop);
          if (!folder) return std::nullopt;
          text += *folder;
          break;
        }
      }
    }
    return text;
  }

  std::optional<std::string> evaluateItemPath(const ScriptExpression& expression,
                                              bool nameRequired) {
    std::optional<std::string> scriptPath = evaluateText(expression);
    if (!scriptPath) return std::nullopt;
    return ScriptPath::itemPath(*scriptPath, nameRequired);
  }

  ScriptHost& host_;
  std::map<std::string, Value> variables_;
};

}  // namespace

bool ScriptRuntime::run(const std::string& source, ScriptHost& host) {
  std::optional<ScriptProgram> program = compile(source);
  return program && execute(*program, host);
}

std::optional<ScriptProgram> ScriptRuntime::compile(const std::string& source,
                                                    std::string* error) {
  std::optional<std::vector<ScriptToken>> tokens = ScriptTokenizer::tokenize(source, error);
  if (!tokens) return std::nullopt;
  return ScriptParser::parse(*tokens, error);
}

bool ScriptRuntime::execute(const ScriptProgram& program, ScriptHost& host) {
  Execution execution(host);
  return execution.run(program.statements);
}

std::optional<std::string> ScriptRuntime::launcherURL(const ScriptStatement& scriptObject) {
  if (scriptObject.kind != ScriptStatement::Kind::ScriptObject) return std::nullopt;
  if (scriptObject.body.size() != 1) return std::nullopt;
  const ScriptStatement& tell = scriptObject.body[0];
  if (tell.kind != ScriptStatement::Kind::TellFinder || tell.body.size() != 1) return std::nullopt;
  const ScriptStatement& open = tell.body[0];
  if (open.kind != ScriptStatement::Kind::OpenLocation) return std::nullopt;
  std::string url;
  for (const ScriptExpression::Term& term : open.expression.terms) {
    if (term.kind != ScriptExpression::Term::Kind::Literal) return std::nullopt;
    url += term.text;
  }
  return url;
}

}  // namespace quorvel::script
