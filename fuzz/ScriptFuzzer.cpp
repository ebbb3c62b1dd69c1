// The script runtime, on arbitrary script text, and the escaping of values
// placed in the launcher scripts.
//
// Each input is, first, compiled as a script and, when it compiles, run
// against an in-memory host (MemoryScriptHost): whatever paths it names,
// nothing reaches the machine, so every program runs. The compiled run and
// the one-step run, each on a fresh host, must agree on the outcome and on
// everything the host was asked to do.
//
// Second, the input's bytes are taken as values: escaped into a string
// literal they must tokenize back to themselves, and the launcher and
// removal scripts built from them must compile and carry them unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/TextRules.h"
#include "presentation/LauncherScripts.h"
#include "script/MemoryScriptHost.h"
#include "script/ScriptRuntime.h"

namespace {

using quorvel::LauncherScripts;
using quorvel::escapeScriptString;
using quorvel::fuzzing::fail;
using quorvel::script::MemoryScriptHost;
using quorvel::script::ScriptExpression;
using quorvel::script::ScriptProgram;
using quorvel::script::ScriptRuntime;
using quorvel::script::ScriptStatement;
using quorvel::script::ScriptToken;
using quorvel::script::ScriptTokenizer;

const char* const DESKTOP = "/home/fuzz/Desktop";

bool sameEffects(const MemoryScriptHost& one, const MemoryScriptHost& other) {
  if (one.paths() != other.paths() || one.trashed() != other.trashed() ||
      one.opened() != other.opened()) {
    return false;
  }
  for (const std::string& path : one.paths()) {
    if (one.launcherAt(path) != other.launcherAt(path)) return false;
  }
  return true;
}

// A path that a command reached must have come through the runtime's path
// checks: absolute, with no empty, "." or ".." component.
bool isPlainPath(const std::string& path) {
  if (path == "/") return true;
  if (path.empty() || path[0] != '/' || path.back() == '/') return false;
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(at, end - at);
    if (component.empty() || component == "." || component == "..") return false;
    at = end + 1;
  }
  return true;
}

void runScript(const std::string& source) {
  std::optional<ScriptProgram> program = ScriptRuntime::compile(source);
  MemoryScriptHost oneStep(DESKTOP);
  const bool ran = ScriptRuntime::run(source, oneStep);
  if (!program) {
    if (ran) fail("a script that does not compile ran");
    if (!sameEffects(oneStep, MemoryScriptHost(DESKTOP))) {
      fail("a script that does not compile did something");
    }
    return;
  }
  MemoryScriptHost compiled(DESKTOP);
  if (ScriptRuntime::execute(*program, compiled) != ran || !sameEffects(compiled, oneStep)) {
    fail("the compiled and the one-step run disagree");
  }
  for (const std::string& path : compiled.paths()) {
    if (!isPlainPath(path)) fail("a script stored at a path with a bare component");
  }
  for (const std::string& path : compiled.trashed()) {
    if (!isPlainPath(path)) fail("a script trashed a path with a bare component");
  }
}

void checkEscaping(const std::string& value) {
  std::optional<std::vector<ScriptToken>> tokens =
      ScriptTokenizer::tokenize("set x to \"" + escapeScriptString(value) + "\"");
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  runScript(input);
  checkEscaping(input);
  checkLauncherScripts(input);
  return 0;
}
