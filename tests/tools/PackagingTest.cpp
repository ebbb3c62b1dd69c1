// What the package ships: the default configuration, the icon, the unit,
// the autostart entry and the man pages, checked with the programs that read
// them, and where an install puts them.

#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "base/IcoReader.h"
#include "base/PropertyValue.h"
#include "daemon/ValueReading.h"
#include "platform/Image.h"
#include "platform/PropertyListFile.h"
#include "support/TempHome.h"

namespace quorvel::testkit {
namespace {

const std::string SOURCE = QUORVEL_SOURCE_DIR;
const std::string SUPPORT = SOURCE + "/packaging/xdg/Quorvel";

std::string buildDirectory() {
  std::string bin = QUORVEL_BIN_DIR;
  return bin.substr(0, bin.rfind('/'));
}

TEST(Packaging, ShippedConfigurationReadsAsDocumented) {
  auto config = platform::readPropertyListFile(SUPPORT + "/Quorvel Config.plist");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(intValue(config->find("IGMPMembershipRefreshRate")), 60);
  EXPECT_TRUE(boolValue(config->find("JoinIGMP")));
  const PropertyValue* list = config->find("MulticastAddresses");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->asArray(), nullptr);
  ASSERT_EQ(list->asArray()->size(), 1u);
  const auto* entry = (*list->asArray())[0].asArray();
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->size(), 2u);
  ASSERT_NE((*entry)[0].asString(), nullptr);
  EXPECT_EQ(*(*entry)[0].asString(), "239.255.77.77");
  EXPECT_EQ(intValue(&(*entry)[1]), 47077);
}

// A large PNG entry for current desktops and a small bitmap one for older
// readers; the launcher icon step loads the large one.
TEST(Packaging, ShippedIconHasAPngAndABitmapEntryAndLoads) {
  std::string bytes = readFile(SUPPORT + "/icon.ico");
  auto entries = readIcoDirectory(bytes);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_TRUE((*entries)[0].isPng);
  EXPECT_EQ((*entries)[0].width, 64u);
  EXPECT_FALSE((*entries)[1].isPng);
  EXPECT_EQ((*entries)[1].width, 32u);
  EXPECT_EQ((*entries)[1].bitCount, 32u);
  auto image = platform::Image::loadFromFile(SUPPORT + "/icon.ico");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 64);
  EXPECT_EQ(image->height(), 64);
}

class PackagingFiles : public TempHome {
 protected:
  // Runs a shell command; its exit status (-1 when it did not exit), its
  // standard output and error together in `output`.
  int shell(const std::string& command, std::string* output) {
    const std::string log = root() + "/shell.log";
    int status = std::system(("(" + command + ") >'" + log + "' 2>&1").c_str());
    *output = readFile(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A file of the build tree with the program it starts replaced by the
  // one just built, so that tools which check the program find it.
  std::string withBuiltProgram(const std::string& file, const std::string& key) {
    std::string text = readFile(buildDirectory() + "/packaging/" + file);
    std::regex line("^" + key + "=.*$", std::regex::multiline);
    EXPECT_TRUE(std::regex_search(text, line)) << key << " missing from " << file;
    return std::regex_replace(text, line, key + "=" + std::string(QUORVEL_BIN_DIR) + "/quorvel");
  }
};

TEST_F(PackagingFiles, ManPagesRenderWithoutWarnings) {
  for (const std::string page : {"quorvel.1", "quorvel-announce.1", "quorvel-open.1"}) {
    SCOPED_TRACE(page);
    const std::string path = buildDirectory() + "/packaging/man/" + page;
    ASSERT_TRUE(exists(path));
    std::string output;
    EXPECT_EQ(shell("groff -man -Tutf8 -ww -z '" + path + "'", &output), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(shell("MANWIDTH=80 man --warnings -l '" + path + "' 2>&1 >/dev/null", &output), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(shell("MANWIDTH=80 man -l '" + path + "'", &output), 0);
    for (const char* section : {"NAME", "SYNOPSIS", "OPTIONS", "FILES", "ENVIRONMENT", "SIGNALS",
                                "EXIT STATUS", "--version"}) {
      EXPECT_NE(output.find(section), std::string::npos) << section;
    }
  }
  std::string output;
  shell("MANWIDTH=200 man -l '" + buildDirectory() + "/packaging/man/quorvel.1'", &output);
  for (const char* line : {"Another daemon already runs for this desktop.",
                           "\"Success connecting to the session bus.\" (notice)",
                           "\"Address watcher could not be started: reason\" (err)",
                           "\"System will terminate signal has been catched and handled.\" (info)"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line;
  }
}

TEST_F(PackagingFiles, UserUnitVerifiesAndStaysDownWhenAnotherDaemonRuns) {
  std::string unit = withBuiltProgram("quorvel.service", "ExecStart");
  EXPECT_NE(unit.find("\nRestartPreventExitStatus=3\n"), std::string::npos) << unit;
  writeFile(root() + "/quorvel.service", unit);
  // verify also reads the page that Documentation= names: the one built.
  ASSERT_EQ(std::system(("mkdir -p '" + root() + "/man/man1' && cp '" + buildDirectory() +
                         "/packaging/man/quorvel.1' '" + root() + "/man/man1/'")
                            .c_str()),
            0);
  std::string output;
  EXPECT_EQ(shell("MANPATH='" + root() + "/man' XDG_RUNTIME_DIR='" + root() +
                      "/runtime' systemd-analyze --user verify '" + root() + "/quorvel.service'",
                  &output),
            0);
  EXPECT_EQ(output, "");
}

// desktop-file-validate accepts the entry, and systemd's autostart generator
// makes no unit of it, because of its skip key alone: without that line the
// generator would start a second daemon beside the user unit.
TEST_F(PackagingFiles, AutostartEntryValidatesAndIsSkippedUnderSystemd) {
  const std::regex tryExec("^TryExec=.*$", std::regex::multiline);
  const std::string built = withBuiltProgram("quorvel.desktop", "Exec");
  ASSERT_TRUE(std::regex_search(built, tryExec)) << built;
  const std::string entry =
      std::regex_replace(built, tryExec, "TryExec=" + std::string(QUORVEL_BIN_DIR) + "/quorvel");
  std::string output;
  EXPECT_EQ(shell("desktop-file-validate '" + buildDirectory() + "/packaging/quorvel.desktop'",
                  &output),
            0);
  EXPECT_EQ(output, "");

  const std::string generator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
  if (!exists(generator)) GTEST_SKIP() << "no " << generator << " here";
  struct Case {
    std::string name;
    std::string entry;
    std::vector<std::string> units;
  };
  const std::string skipLine = "X-systemd-skip=true\n";
  ASSERT_NE(entry.find(skipLine), std::string::npos) << entry;
  std::string unskipped = entry;
  unskipped.erase(unskipped.find(skipLine), skipLine.size());
  // After the package is removed its conffile stays; TryExec makes it
  // step aside then, even where the skip key is not read.
  const std::string removed =
      std::regex_replace(unskipped, tryExec, "TryExec=" + root() + "/removed/quorvel");
  const std::vector<Case> cases = {
      {"shipped", entry, {}},
      {"without the skip key", unskipped, {"app-quorvel@autostart.service"}},
      {"without the skip key, the program removed", removed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dirs = root() + "/" + (c.units.empty() ? "shipped" : "unskipped");
    ASSERT_EQ(std::system(("mkdir -p '" + dirs + "/xdg/autostart' '" + dirs + "/out'").c_str()), 0);
    writeFile(dirs + "/xdg/autostart/quorvel.desktop", c.entry);
    EXPECT_EQ(shell("XDG_CONFIG_HOME='" + dirs + "/none' XDG_CONFIG_DIRS='" + dirs + "/xdg' " +
                        generator + " '" + dirs + "/out' '" + dirs + "/out' '" + dirs + "/out'",
                    &output),
              0)
        << output;
    std::vector<std::string> units;
    for (const std::string& name : listFolder(dirs + "/out")) {
      if (name.size() > 8 && name.substr(name.size() - 8) == ".service") units.push_back(name);
    }
    EXPECT_EQ(units, c.units);
  }
}

// The committed icon is what its script draws, so it can be rebuilt.
// What bash offers after each of these command lines (the last word being
// completed), from the completion files as shipped.
TEST_F(PackagingFiles, BashCompletesEachProgramsArguments) {
  struct Case {
    std::string program;
    std::vector<std::string> words;  // after the program's name
    std::string offered;             // COMPREPLY, one word a line
  };
  const std::vector<Case> cases = {
      {"quorvel", {"--"}, "--help\n--version\n--status\n--verbose\n"},
      {"quorvel", {"--verb"}, "--verbose\n"},
      {"quorvel", {"--st"}, "--status\n"},
      {"quorvel", {"--status", ""}, "--json\n"},
      {"quorvel", {"--help", ""}, ""},
      {"quorvel-announce", {"disk_m"}, "disk_mounted\n"},
      {"quorvel-announce", {"disk_mounted", "--la"}, "--label\n"},
      {"quorvel-announce", {"--label", ""}, ""},
      {"quorvel-announce", {"--interface", "l"}, "lo\n"},
      {"quorvel-open", {""}, "smb://\n"},
      {"quorvel-open", {"--v"}, "--version\n"},
      {"quorvel-open", {"smb://box/USB", ""}, ""},
  };
  for (const Case& c : cases) {
    std::string words = c.program;
    for (const std::string& word : c.words) words += " " + shellQuote(word);
    SCOPED_TRACE(words);
    const std::string function =
        "_" + std::regex_replace(c.program, std::regex("-"), "_");
    const std::string script = "source " + shellQuote(SOURCE + "/packaging/completion/" + c.program) +
                               "; COMP_WORDS=(" + words + "); COMP_CWORD=" +
                               std::to_string(c.words.size()) + "; " + function +
                               "; printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::string output;
    ASSERT_EQ(shell("bash -c " + shellQuote(script), &output), 0) << output;
    // printf prints one empty line for an empty list.
    EXPECT_EQ(output == "\n" ? "" : output, c.offered);
  }
}

TEST_F(PackagingFiles, IconScriptReproducesTheShippedIcon) {
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 here";
  std::string drawn = root() + "/icon.ico";
  ASSERT_EQ(std::system(("python3 '" + SOURCE + "/packaging/make-icon.py' --ico '" + drawn + "'")
                            .c_str()),
            0);
  EXPECT_TRUE(readFile(drawn) == readFile(SUPPORT + "/icon.ico"));
}

TEST_F(PackagingFiles, InstallPlacesBinariesUnitConfigurationAndIcon) {
  // A staged install under another prefix than the configured one: every
  // file must land below DESTDIR and the prefix given now.
  std::string prefix = root() + "/stage/opt/quorvel";
  std::string command = "DESTDIR='" + root() + "/stage' cmake --install '" + buildDirectory() +
                        "' --prefix /opt/quorvel >'" + root() + "/install.log' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readFile(root() + "/install.log");
  EXPECT_TRUE(exists(prefix + "/bin/quorvel-announce"));
  EXPECT_TRUE(exists(prefix + "/bin/quorvel-open"));
  if (exists(std::string(QUORVEL_BIN_DIR) + "/quorvel")) {
    EXPECT_TRUE(exists(prefix + "/bin/quorvel"));
  }
  EXPECT_EQ(readFile(prefix + "/etc/xdg/Quorvel/Quorvel Config.plist"),
            readFile(SUPPORT + "/Quorvel Config.plist"));
  EXPECT_EQ(readFile(prefix + "/etc/xdg/Quorvel/icon.ico"), readFile(SUPPORT + "/icon.ico"));
  std::string unit = readFile(prefix + "/lib/systemd/user/quorvel.service");
  for (const char* line : {"Type=simple\n", "/bin/quorvel\n", "Restart=on-failure\n",
                           "KillSignal=SIGTERM\n", "WantedBy=default.target\n",
                           "\nConditionUser=!root\n", "\nDocumentation=man:quorvel(1)\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << " missing from\n" << unit;
  }
  EXPECT_NE(unit.find("ExecStart=/"), std::string::npos) << unit;
  EXPECT_TRUE(std::regex_search(readFile(prefix + "/etc/xdg/autostart/quorvel.desktop"),
                                 std::regex("\nExec=/.*/bin/quorvel\n")));
  for (const char* file : {"/share/man/man1/quorvel.1.gz", "/share/man/man1/quorvel-announce.1.gz",
                           "/share/man/man1/quorvel-open.1.gz",
                           "/share/doc/quorvel/README.md", "/share/doc/quorvel/copyright",
                           "/share/bash-completion/completions/quorvel",
                           "/share/bash-completion/completions/quorvel-announce",
                           "/share/bash-completion/completions/quorvel-open"}) {
    EXPECT_TRUE(exists(prefix + file)) << file;
  }
  // Nothing went anywhere but the stage.
  EXPECT_EQ(listFolder(root() + "/stage"), std::vector<std::string>{"opt"});
}

}  // namespace
}  // namespace quorvel::testkit
