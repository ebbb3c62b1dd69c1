#include "script/ScriptRuntime.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launchers/LauncherScripts.h"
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
         LauncherScripts::escapeScriptString(name) + "\"";
}

TEST(ScriptRuntime, MalformedScriptsAreCompileErrorsAndDoNothing) {
  const std::string store = storeLine("x.app");
  const std::string open = "tell application \"Finder\"\nopen location \"smb://x\"\nend tell\n";
  std::string deepIfs = "tell application \"Finder\"\n";
  for (int i = 0; i <= ScriptParser::MAX_IF_DEPTH; ++i) deepIfs += "if exists \"tmp\" then\n";
  for (int i = 0; i <= ScriptParser::MAX_IF_DEPTH; ++i) deepIfs += "end if\n";
  deepIfs += "end tell\n";
  const std::string cases[] = {
      // Valid commands first, an error later: nothing at all may run.
      SCRIPT_OBJECT + store + "\nbeep",
      open + SCRIPT_OBJECT + store + "\nreturn",
      SCRIPT_OBJECT + store + " &",
      SCRIPT_OBJECT + store + " \"y\"",
      SCRIPT_OBJECT + store + "\n\"a bare value\"",
      SCRIPT_OBJECT + store + "\nend tell",
      // Spellings and commands the language does not have.
      SCRIPT_OBJECT + "store script myScript into (path to desktop as text) & \"x.app\"",
      SCRIPT_OBJECT + "store script myScript in (path to desktop) & \"x.app\"",
      SCRIPT_OBJECT + "store script myScript in (path to desktop as Unicode text) & \"x.app\"",
      SCRIPT_OBJECT + "store script myScript in (path to desktop folder as text) & \"x.app\"",
      SCRIPT_OBJECT + "store script myScript in (path to home folder as text) & \"x.app\"",
      SCRIPT_OBJECT + "store script myScript in",
      SCRIPT_OBJECT + "store script \"myScript\" in \"x.app\"",
      SCRIPT_OBJECT + "Store script myScript in (path to desktop as text) & \"x.app\"",
      "set x to (\"a\")\n",
      "set x to \"a\" & & \"b\"\n",
      "set x \"a\"\n",
      "set to to \"a\"\n",
      "set desktop to \"a\"\n",
      "(path to desktop as text)\n",
      "on run\nend run\n",
      // Blocks that do not close, or close the wrong block.
      "script myScript\ntell application \"Finder\"\nopen location \"smb://x\"\nend tell\n" + store,
      "script myScript\ntell application \"Finder\"\nopen location \"u\"\nend script\nend tell\n",
      "tell application \"Finder\"\nopen location \"u\"\n",
      "script myScript\nend script extra\n",
      "end\n",
      // Finder commands only within a tell block to Finder, blocks where they belong.
      "open location \"smb://x\"\n",
      "delete \"tmp:x\"\n",
      "if exists \"tmp:x\" then\nend if\n",
      "tell application \"System Events\"\nopen location \"smb://x\"\nend tell\n",
      "tell application Finder\nend tell\n",
      "tell application \"Finder\"\ntell application \"Finder\"\nend tell\nend tell\n",
      "tell application \"Finder\"\nscript s\nend script\nend tell\n",
      "script outer\nscript inner\nend script\nend script\n",
      "tell application \"Finder\"\nif exists \"tmp\" then delete \"tmp\"\nend if\nend tell\n",
      "tell application \"Finder\"\nif \"tmp\" then\nend if\nend tell\n",
      deepIfs,
  };
  MemoryScriptHost host(DESKTOP);
  host.addItem("/tmp");
  const auto before = host.paths();
  for (const std::string& source : cases) {
    std::string error;
    EXPECT_FALSE(ScriptRuntime::compile(source, &error).has_value()) << source;
    EXPECT_FALSE(error.empty()) << source;
    EXPECT_FALSE(ScriptRuntime::run(source, host)) << source;
  }
  EXPECT_EQ(host.paths(), before);
  EXPECT_TRUE(host.opened().empty());
  EXPECT_TRUE(host.trashed().empty());
}

TEST(ScriptRuntime, WellFormedVariantsCompile) {
  const std::string cases[] = {
      LauncherScripts::launcherScript("10.0.0.2", "Disk", "Disk"),
      LauncherScripts::removalScript("Disk.app"),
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

TEST(ScriptRuntime, RemovalScriptTrashesOnlyAnItemThatExists) {
  MemoryScriptHost host(DESKTOP);
  host.addItem(DESKTOP + "/Other.app");
  host.addItem(DESKTOP + "/Folder \"Disk\".app/inner");
  const auto before = host.paths();
  EXPECT_TRUE(ScriptRuntime::run(LauncherScripts::removalScript("Missing.app"), host));
  EXPECT_EQ(host.paths(), before);
  EXPECT_TRUE(host.trashed().empty());
  // A name that would leave the desktop is refused before anything is asked.
  EXPECT_FALSE(ScriptRuntime::run(LauncherScripts::removalScript(".."), host));
  EXPECT_TRUE(host.trashed().empty());

  EXPECT_TRUE(ScriptRuntime::run(LauncherScripts::removalScript("Folder \"Disk\".app"), host));
  EXPECT_EQ(host.trashed(), std::vector<std::string>{DESKTOP + "/Folder \"Disk\".app"});
  EXPECT_FALSE(host.itemExists(DESKTOP + "/Folder \"Disk\".app/inner"));
  EXPECT_TRUE(host.itemExists(DESKTOP + "/Other.app"));
}

}  // namespace
}  // namespace quorvel::script
