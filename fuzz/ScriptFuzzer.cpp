// The script runtime, on arbitrary script text, and the escaping of values
// placed in the launcher scripts.
//
// Each input is, first, compiled as a script and, when it compiles, run in
// the fuzzer's temporary home: its desktop, its Trash, and fake "gio" and
// "xdg-open" first on PATH that do nothing, so that an open location never
// reaches a real opener. The desktop and the Trash are emptied after every
// run, so that one input cannot change what the next one meets.
//
// A run is only allowed to write where the desktop is: every store and every
// delete must name a path that begins with the desktop folder, directly or
// through variables that only ever hold such paths (checked on the compiled
// program before it runs). Scripts that could name another path, such as
// "delete \"etc:passwd\"", are compiled but not run: the fuzzer may run as
// root. A path under the desktop cannot leave it, since the runtime refuses
// empty, "." and ".." components.
//
// Second, the input's bytes are taken as values: escaped into a string
// literal they must tokenize back to themselves, and the launcher and
// removal scripts built from them must compile and carry them unchanged.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "launchers/LauncherScripts.h"
#include "platform/ScriptRuntime.h"

namespace {

using quorvel::LauncherScripts;
using quorvel::fuzzing::fail;
using quorvel::platform::ScriptExpression;
using quorvel::platform::ScriptProgram;
using quorvel::platform::ScriptRuntime;
using quorvel::platform::ScriptStatement;
using quorvel::platform::ScriptToken;
using quorvel::platform::ScriptTokenizer;

std::string& desktopFolder() {
  static auto* path = new std::string;
  return *path;
}

std::string& trashFolder() {
  static auto* path = new std::string;
  return *path;
}

void collect(const std::vector<ScriptStatement>& statements,
             std::vector<const ScriptStatement*>& all) {
  for (const ScriptStatement& statement : statements) {
    all.push_back(&statement);
    collect(statement.body, all);
  }
}

bool startsAtDesktop(const ScriptExpression& expression, const std::set<std::string>& rooted) {
  if (expression.terms.empty()) return false;
  const ScriptExpression::Term& first = expression.terms[0];
  if (first.kind == ScriptExpression::Term::Kind::DesktopPath) return true;
  return first.kind == ScriptExpression::Term::Kind::Variable && rooted.count(first.text) != 0;
}

// True when every store and delete of the program can only name a path
// under the desktop. A variable counts as such a path when every "set" of
// it, anywhere in the program, starts with the desktop folder or with such
// a variable; the largest set of variables with that property is found by
// striking out, until nothing changes, each variable with an assignment
// that does not qualify. (A variable read before any assignment fails the
// run, so it never yields a path.)
bool writesOnlyUnderDesktop(const ScriptProgram& program) {
  std::vector<const ScriptStatement*> all;
  collect(program.statements, all);
  std::set<std::string> rooted;
  for (const ScriptStatement* statement : all) {
    if (statement->kind == ScriptStatement::Kind::Set) rooted.insert(statement->name);
  }
  bool changed = true;
  while (changed) {
    changed = false;
    for (const ScriptStatement* statement : all) {
      if (statement->kind == ScriptStatement::Kind::Set && rooted.count(statement->name) != 0 &&
          !startsAtDesktop(statement->expression, rooted)) {
        rooted.erase(statement->name);
        changed = true;
      }
    }
  }
  for (const ScriptStatement* statement : all) {
    if ((statement->kind == ScriptStatement::Kind::Store ||
         statement->kind == ScriptStatement::Kind::Delete) &&
        !startsAtDesktop(statement->expression, rooted)) {
      return false;
    }
  }
  return true;
}

void runScript(const std::string& source) {
  std::optional<ScriptProgram> program = ScriptRuntime::compile(source);
  if (!program) {
    // The one-step form must agree.
    if (ScriptRuntime::run(source)) fail("a script that does not compile ran");
    return;
  }
  if (!writesOnlyUnderDesktop(*program)) return;
  ScriptRuntime::execute(*program);
  quorvel::fuzzing::emptyFolder(desktopFolder());
  quorvel::fuzzing::emptyFolder(trashFolder());
}

void checkEscaping(const std::string& value) {
  std::optional<std::vector<ScriptToken>> tokens =
      ScriptTokenizer::tokenize("set x to \"" + LauncherScripts::escapeScriptString(value) + "\"");
  if (!tokens || tokens->size() != 5) fail("an escaped value does not tokenize as one literal");
  const ScriptToken& literal = (*tokens)[3];
  if (literal.kind != ScriptToken::Kind::String || literal.text != value) {
    fail("an escaped value does not come back unchanged");
  }
}

void checkLauncherScripts(const std::string& input) {
  // Three values out of one input: the address, the label, the name.
  const size_t third = input.size() / 3;
  const std::string ip = input.substr(0, third);
  const std::string label = input.substr(third, third);
  const std::string name = input.substr(2 * third);

  std::optional<ScriptProgram> launcher =
      ScriptRuntime::compile(LauncherScripts::launcherScript(ip, label, name));
  if (!launcher || launcher->statements.size() != 2) fail("a launcher script does not compile");
  std::optional<std::string> url = ScriptRuntime::launcherURL(launcher->statements[0]);
  if (!url || *url != "smb://guest:@" + ip + "/" + label) {
    fail("a launcher script opens another URL");
  }
  const ScriptStatement& store = launcher->statements[1];
  if (store.kind != ScriptStatement::Kind::Store || store.expression.terms.size() != 2 ||
      store.expression.terms[0].kind != ScriptExpression::Term::Kind::DesktopPath ||
      store.expression.terms[1].text != name) {
    fail("a launcher script stores under another name");
  }

  std::optional<ScriptProgram> removal =
      ScriptRuntime::compile(LauncherScripts::removalScript(input));
  if (!removal || removal->statements.size() != 3) fail("a removal script does not compile");
  const ScriptStatement& file = removal->statements[1];
  if (file.kind != ScriptStatement::Kind::Set || file.expression.terms.size() != 2 ||
      file.expression.terms[1].text != input) {
    fail("a removal script deletes another item");
  }
}

void makeFakeOpeners(const std::string& root) {
  const std::string bin = root + "/bin";
  mkdir(bin.c_str(), 0700);
  // /bin/true under the openers' names: they take the URL and do nothing.
  if (symlink("/bin/true", (bin + "/gio").c_str()) != 0 ||
      symlink("/bin/true", (bin + "/xdg-open").c_str()) != 0) {
    fail("cannot make the fake openers");
  }
  const std::string path = bin + ":/usr/bin:/bin";
  setenv("PATH", path.c_str(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const std::string root = quorvel::fuzzing::makeTemporaryHome();
  quorvel::fuzzing::quietSystemLog();
  makeFakeOpeners(root);
  desktopFolder() = root + "/home/Desktop";
  trashFolder() = root + "/home/.local/share/Trash";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  runScript(input);
  checkEscaping(input);
  checkLauncherScripts(input);
  return 0;
}
