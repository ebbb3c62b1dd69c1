#include "script/ScriptRuntime.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/TextRules.h"
#include "script/MemoryScriptHost.h"

namespace quorvel::script {
namespace {

// What a run does, it does through its host: these tests watch an
// in-memory one.

const std::string DESKTOP = "/home/u/Desktop";

const std::string SCRIPT_OBJECT =
    "script myScript\n"
    "tell application \"Finder\"\n"
    "open location \"smb://guest:@10.0.0.2/Disk\"\n"
    "end tell\n"
    "end script\n";

std::string storeLine(const std::string& name) {
  return "store script myScript in (path to desktop as text) & \"" +
         escapeScriptString(name) + "\"";
}

TEST(ScriptRuntime, MalformedScriptsAreCompileErrorsAndDoNothing) {
  const std::string store = storeLine("x.app");
  const std::string open = "tell application \"Finder\"\nopen location \"smb://x\"\nend tell\n";
  std::string deepIfs = "tell application \"Finder\"\n";
  for (int i = 0; i <= ScriptParser::MAX_IF_DEPTH; ++i) deepIfs += "if exists \"tmp\" then\n";
  for (int i = 0; i <= ScriptParser::MAX_IF_DEPTH; ++i) deepIfs += "end if\n";
  deepIfs += "end tell\n";
  struct Case {
    std::string source;
    std::string error;  // exactly, with its line
  };
  const Case cases[] = {
      // Valid commands first, an error later: nothing at all may run.
      {SCRIPT_OBJECT + store + "\nbeep",
       "line 7: unknown command \"beep\""},
      {open + SCRIPT_OBJECT + store + "\nreturn",
       "line 10: unknown command \"return\""},
      {SCRIPT_OBJECT + store + " &",
       "line 6: expected a value"},
      {SCRIPT_OBJECT + store + " \"y\"",
       "line 6: expected the end of the line"},
      {SCRIPT_OBJECT + store + "\n\"a bare value\"",
       "line 7: expected a command"},
      {SCRIPT_OBJECT + store + "\nend tell",
       "line 7: \"end\" without an open block"},
      // Spellings and commands the language does not have.
      {SCRIPT_OBJECT + "store script myScript into (path to desktop as text) & \"x.app\"",
       "line 6: expected \"in\""},
      {SCRIPT_OBJECT + "store script myScript in (path to desktop) & \"x.app\"",
       "line 6: expected \"folder\""},
      {SCRIPT_OBJECT + "store script myScript in (path to desktop as Unicode text) & \"x.app\"",
       "line 6: expected \"text\""},
      {SCRIPT_OBJECT + "store script myScript in (path to desktop folder as text) & \"x.app\"",
       "line 6: expected \"Unicode\""},
      {SCRIPT_OBJECT + "store script myScript in (path to home folder as text) & \"x.app\"",
       "line 6: expected \"desktop\""},
      {SCRIPT_OBJECT + "store script myScript in",
       "line 6: expected a value"},
      {SCRIPT_OBJECT + "store script \"myScript\" in \"x.app\"",
       "line 6: expected a name"},
      {SCRIPT_OBJECT + "Store script myScript in (path to desktop as text) & \"x.app\"",
       "line 6: unknown command \"Store\""},
      {"set x to (\"a\")\n",
       "line 1: expected \"path\""},
      {"set x to \"a\" & & \"b\"\n",
       "line 1: expected a value"},
      {"set x \"a\"\n",
       "line 1: expected \"to\""},
      {"set to to \"a\"\n",
       "line 1: expected a name"},
      {"set desktop to \"a\"\n",
       "line 1: expected a name"},
      {"(path to desktop as text)\n",
       "line 1: expected a command"},
      {"on run\nend run\n",
       "line 1: unknown command \"on\""},
      // Blocks that do not close, or close the wrong block.
      {"script myScript\ntell application \"Finder\"\nopen location \"smb://x\"\nend tell\n" + store,
       "line 5: missing \"end script\""},
      {"script myScript\ntell application \"Finder\"\nopen location \"u\"\nend script\nend tell\n",
       "line 4: expected \"tell\""},
      {"tell application \"Finder\"\nopen location \"u\"\n",
       "line 3: missing \"end tell\""},
      {"script myScript\nend script extra\n",
       "line 2: expected the end of the line"},
      {"end\n",
       "line 1: \"end\" without an open block"},
      // Finder commands only within a tell block to Finder, blocks where they belong.
      {"open location \"smb://x\"\n",
       "line 1: open location is a command of Finder"},
      {"delete \"tmp:x\"\n",
       "line 1: delete is a command of Finder"},
      {"if exists \"tmp:x\" then\nend if\n",
       "line 1: exists is a command of Finder"},
      {"tell application \"System Events\"\nopen location \"smb://x\"\nend tell\n",
       "line 1: only Finder is told"},
      {"tell application Finder\nend tell\n",
       "line 1: only Finder is told"},
      {"tell application \"Finder\"\ntell application \"Finder\"\nend tell\nend tell\n",
       "line 2: tell blocks do not nest"},
      {"tell application \"Finder\"\nscript s\nend script\nend tell\n",
       "line 2: a script object is defined only at the top level"},
      {"script outer\nscript inner\nend script\nend script\n",
       "line 2: a script object is defined only at the top level"},
      {"tell application \"Finder\"\nif exists \"tmp\" then delete \"tmp\"\nend if\nend tell\n",
       "line 2: expected the end of the line"},
      {"tell application \"Finder\"\nif \"tmp\" then\nend if\nend tell\n",
       "line 2: expected \"exists\""},
      {deepIfs,
       "line 18: if blocks nest too deep"},
  };
  MemoryScriptHost host(DESKTOP);
  host.addItem("/tmp");
  const auto before = host.paths();
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ScriptRuntime::compile(c.source, &error).has_value()) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
    EXPECT_FALSE(ScriptRuntime::run(c.source, host)) << c.source;
  }
  EXPECT_EQ(host.paths(), before);
  EXPECT_TRUE(host.opened().empty());
  EXPECT_TRUE(host.trashed().empty());
}

TEST(ScriptRuntime, WellFormedVariantsCompile) {
  const std::string cases[] = {
      "\n\n  set a to \"x\" & \"y\"  \r\n\tset b to a & (path to desktop as text)\r",
      "tell application \"Finder\"\nif exists \"a\" then\nif exists \"b\" then\ndelete \"b\"\n"
      "end if\nend if\nend tell",
      "",
  };
  for (const std::string& source : cases) {
    std::string error;
    EXPECT_TRUE(ScriptRuntime::compile(source, &error).has_value()) << source << ": " << error;
  }
}

TEST(ScriptRuntime, StoreHandsTheHostTheLauncherThatItsTextNames) {
  MemoryScriptHost host(DESKTOP);
  host.addFolder(DESKTOP + "/sub");
  // Names that would reach outside the desktop, or name no file.
  const std::string refused[] = {"", ".", "..", ":", "..:x.app", ":x.app", "x.app:",
                                 "a::b.app", "..:..:..:x.app", "sub:..:..:x.app"};
  const auto before = host.paths();
  for (const std::string& name : refused) {
    EXPECT_FALSE(ScriptRuntime::run(SCRIPT_OBJECT + storeLine(name), host)) << name;
  }
  EXPECT_EQ(host.paths(), before);

  // A "/" of a script path is part of the name; a ":" separates.
  ASSERT_TRUE(ScriptRuntime::run(SCRIPT_OBJECT + storeLine("a/b.app"), host));
  EXPECT_EQ(host.launcherAt(DESKTOP + "/a:b.app"), "smb://guest:@10.0.0.2/Disk");
  ASSERT_TRUE(ScriptRuntime::run(SCRIPT_OBJECT + storeLine("sub:in.app"), host));
  EXPECT_EQ(host.launcherAt(DESKTOP + "/sub/in.app"), "smb://guest:@10.0.0.2/Disk");
  // The host's refusal is the store's failure.
  EXPECT_FALSE(ScriptRuntime::run(SCRIPT_OBJECT + storeLine("a/b.app"), host));
  EXPECT_FALSE(ScriptRuntime::run(SCRIPT_OBJECT + storeLine("missing:x.app"), host));
}

TEST(ScriptRuntime, OnlyAPlainOpenLocationHandlerBecomesALauncher) {
  auto withHandler = [](const std::string& handler) {
    return "set u to \"smb://x\"\nscript myScript\n" + handler + "end script\n" +
           storeLine("x.app");
  };
  const std::string refused[] = {
      withHandler(""),
      withHandler("tell application \"Finder\"\nend tell\n"),
      withHandler("tell application \"Finder\"\nopen location \"a\"\nopen location \"b\"\n"
                  "end tell\n"),
      withHandler("tell application \"Finder\"\nopen location u\nend tell\n"),
      withHandler("tell application \"Finder\"\nopen location (path to desktop as text)\n"
                  "end tell\n"),
      withHandler("tell application \"Finder\"\ndelete \"tmp:x\"\nend tell\n"),
      withHandler("set v to \"a\"\ntell application \"Finder\"\nopen location \"a\"\nend tell\n"),
      "set myScript to \"smb://x\"\n" + storeLine("x.app"),
      storeLine("x.app"),
  };
  MemoryScriptHost host(DESKTOP);
  const auto before = host.paths();
  for (const std::string& source : refused) {
    EXPECT_FALSE(ScriptRuntime::run(source, host)) << source;
  }
  EXPECT_EQ(host.paths(), before);
  // Defining a handler runs nothing of it.
  EXPECT_TRUE(host.opened().empty());

  ASSERT_TRUE(ScriptRuntime::run(
      withHandler("tell application \"Finder\"\nopen location \"smb://\" & \"h/s\"\nend tell\n") +
          "\nset other to myScript\nstore script other in (path to desktop as text) & \"y.app\"",
      host));
  EXPECT_EQ(host.launcherAt(DESKTOP + "/x.app"), "smb://h/s");
  EXPECT_EQ(host.launcherAt(DESKTOP + "/y.app"), "smb://h/s");
}

TEST(ScriptRuntime, AFailingCommandEndsTheRun) {
  MemoryScriptHost host(DESKTOP);
  const std::string source = SCRIPT_OBJECT + storeLine("first.app") + "\n" +
                             storeLine("first.app") + "\n" + storeLine("second.app");
  EXPECT_FALSE(ScriptRuntime::run(source, host));
  EXPECT_TRUE(host.itemExists(DESKTOP + "/first.app"));
  EXPECT_FALSE(host.itemExists(DESKTOP + "/second.app"));

  // An unknown variable is a run error, not a compile error.
  const std::string unknown = SCRIPT_OBJECT + storeLine("third.app") +
                              "\nset a to missing\n" + storeLine("fourth.app");
  ASSERT_TRUE(ScriptRuntime::compile(unknown).has_value());
  EXPECT_FALSE(ScriptRuntime::run(unknown, host));
  EXPECT_TRUE(host.itemExists(DESKTOP + "/third.app"));
  EXPECT_FALSE(host.itemExists(DESKTOP + "/fourth.app"));

  // Without a desktop, naming it fails the command, and the run with it.
  MemoryScriptHost homeless(std::nullopt);
  const std::string open =
      "tell application \"Finder\"\nopen location \"smb://x\"\nend tell\n";
  EXPECT_FALSE(ScriptRuntime::run(SCRIPT_OBJECT + storeLine("x.app") + "\n" + open, homeless));
  EXPECT_TRUE(homeless.opened().empty());
  EXPECT_TRUE(ScriptRuntime::run(open, homeless));
  EXPECT_EQ(homeless.opened(), std::vector<std::string>{"smb://x"});
}

}  // namespace
}  // namespace quorvel::script
