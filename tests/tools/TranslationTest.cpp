// The programs speak the user's language outside the log: --help, usage
// errors and --status of the real programs, with the catalogues the build
// puts beside build/bin, under the environment a desktop session sets.

#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileManager.h"
#include "support/DaemonProcess.h"
#include "support/TempHome.h"
#include "support/TextLines.h"

namespace quorvel::testkit {
namespace {

// What a session of that language sets; LC_ALL and LC_MESSAGES would
// override LANG, so they go. The C.UTF-8 locale is on every Debian system:
// gettext needs a locale that is not "C" before it reads LANGUAGE.
EnvironmentChanges language(const std::string& name) {
  return {{"LANG", "C.UTF-8"}, {"LANGUAGE", name}, {"LC_ALL", std::nullopt},
          {"LC_MESSAGES", std::nullopt}};
}

struct Finished {
  int status = -1;
  std::string output;  // standard output and standard error together
};

Finished run(const std::string& program, const std::vector<std::string>& arguments,
        const EnvironmentChanges& environment) {
  DaemonProcess process;
  Finished result;
  if (!process.start(program, arguments, environment)) return result;
  std::optional<int> status = process.waitForExit(std::chrono::seconds(20));
  if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
  result.output = process.output();
  return result;
}

class Translation : public TempHome {};

TEST_F(Translation, EachProgramSpeaksTheSessionsLanguage) {
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string language;
    int status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {daemonProgram(), {"--help"}, "de", 0, "Aufruf: quorvel [--verbose"},
      {daemonProgram(), {"--help"}, "ja", 0, "使い方: quorvel [--verbose"},
      {daemonProgram(), {"--help"}, "xx", 0, "Usage: quorvel [--verbose"},
      {daemonProgram(), {"--bogus"}, "de", 2, "quorvel: unerwartetes Argument »--bogus«"},
      {daemonProgram(), {"--status"}, "de", 1,
       "Für den Schreibtischordner " + desktop() + " läuft kein Quorvel-Dienst"},
      {daemonProgram(), {"--status"}, "ja", 1,
       "デスクトップフォルダー " + desktop() + " の Quorvel デーモンは動作していません"},
      {daemonProgram(), {"--status"}, "xx", 1,
       "No Quorvel daemon is running for the desktop folder " + desktop()},
      {openProgram(), {"a", "b"}, "de", 2, "quorvel-open: erwartet genau eine smb://-Adresse"},
      {openProgram(), {"--help"}, "ja", 0, "使い方: quorvel-open smb://guest:@ホスト/共有"},
      {announceProgram(), {"--help"}, "fr", 0, "Utilisation : quorvel-announce EVENT"},
      {announceProgram(), {"no_disk", "--mac", "m", "--port", "0"}, "ru", 2,
       "--port требует номера порта от 1 до 65535"},
      {announceProgram(), {"no_disk", "--mac", "m", "--port", "0"}, "xx", 2,
       "--port needs a port number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    const Finished result = run(c.program, c.arguments, language(c.language));
    EXPECT_EQ(result.status, c.status) << c.program << " " << c.arguments[0] << "\n"
                                       << result.output;
    EXPECT_TRUE(contains(result.output, c.expected))
        << "LANGUAGE=" << c.language << " " << c.program << " " << c.arguments[0] << "\n"
        << result.output;
  }
}

TEST_F(Translation, TheEventTableAndTheMarksOfTheHelpAreFilledIn) {
  const Finished result = run(announceProgram(), {"--help"}, language("de"));
  EXPECT_TRUE(contains(result.output, "ein Datenträger ist jetzt freigegeben")) << result.output;
  EXPECT_TRUE(contains(result.output, "Quorvel Config.plist")) << result.output;
  for (const char* mark : {"@EVENTS@", "@EXPIRY@", "@FILE@"}) {
    EXPECT_FALSE(contains(result.output, mark)) << result.output;
  }
  // The example commands stay as they are.
  EXPECT_TRUE(contains(result.output, "Beispiele:\n  quorvel-announce disk_mounted --mac"))
      << result.output;
}

// An install moved elsewhere (or the build tree itself) finds its
// catalogues beside its own folder, in BIN/../share/locale.
TEST_F(Translation, AMovedInstallFindsItsCataloguesBesideItsFolder) {
  const std::string bin = root() + "/moved/bin";
  const std::string catalogues = root() + "/moved/share/locale/de/LC_MESSAGES";
  ASSERT_TRUE(platform::FileManager::createDirectory(bin));
  ASSERT_TRUE(platform::FileManager::createDirectory(catalogues));
  const std::string program = bin + "/quorvel";
  writeFile(program, readFile(daemonProgram()));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);

  writeFile(catalogues + "/quorvel.mo",
            readFile(std::string(QUORVEL_BIN_DIR) + "/../share/locale/de/LC_MESSAGES/quorvel.mo"));
  EXPECT_TRUE(contains(run(program, {"--help"}, language("de")).output, "Aufruf: quorvel"));
}

}  // namespace
}  // namespace quorvel::testkit
