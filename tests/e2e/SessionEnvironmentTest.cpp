// The real daemon under the environment that each desktop's session starter
// sets: the machine-wide configuration and icon are found behind the
// folders a session puts first in XDG_CONFIG_DIRS, and the launcher is
// placed in the form that desktop opens without a question.

#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/DaemonTestSupport.h"

namespace quorvel::e2etest {
namespace {

struct Session {
  const char* name;
  // XDG_CONFIG_DIRS, with HOME and MACHINE standing for the test's home and
  // for its stand-in of /etc/xdg.
  std::string configDirs;
  // Files in the folders of the session's own before the machine's
  // (kdedefaults, xdg-ubuntu), as the session has them.
  std::vector<std::string> sessionFiles;
  testkit::EnvironmentChanges variables;
  bool link;  // the launcher is a Link to the share, not the opener
};

// Names the case in test output (the default prints its bytes).
void PrintTo(const Session& session, std::ostream* out) { *out << session.name; }

const std::vector<Session>& sessions() {
  static const std::vector<Session> all = {
      // startplasma-x11 (Plasma 5.27) puts the user's kdedefaults first.
      {"Plasma",
       "HOME/.config/kdedefaults:MACHINE",
       {"HOME/.config/kdedefaults/kdeglobals", "HOME/.config/kdedefaults/plasmarc"},
       {{"XDG_CURRENT_DESKTOP", "KDE"},
        {"XDG_SESSION_DESKTOP", "KDE"},
        {"DESKTOP_SESSION", "plasma"},
        {"KDE_FULL_SESSION", "true"},
        {"KDE_SESSION_VERSION", "5"}},
       true},
      {"UbuntuGnome",
       "MACHINE/xdg-ubuntu:MACHINE",
       {"MACHINE/xdg-ubuntu/autostart/gnome-initial-setup-first-login.desktop"},
       {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"},
        {"XDG_SESSION_DESKTOP", "ubuntu"},
        {"DESKTOP_SESSION", "ubuntu"},
        {"GNOME_SHELL_SESSION_MODE", "ubuntu"}},
       false},
      {"Gnome",
       "MACHINE",
       {},
       {{"XDG_CURRENT_DESKTOP", "GNOME"},
        {"XDG_SESSION_DESKTOP", "gnome"},
        {"DESKTOP_SESSION", "gnome"}},
       false},
      {"Xfce",
       "MACHINE",
       {},
       {{"XDG_CURRENT_DESKTOP", "XFCE"},
        {"XDG_SESSION_DESKTOP", "xfce"},
        {"DESKTOP_SESSION", "xfce"}},
       false},
      {"Mate",
       "MACHINE",
       {},
       {{"XDG_CURRENT_DESKTOP", "MATE"},
        {"XDG_SESSION_DESKTOP", "mate"},
        {"DESKTOP_SESSION", "mate"}},
       false},
  };
  return all;
}

const Listener LISTENER = {"239.255.77.85", 47185};
const TestDisk DISK = {"00:11:22:33:44:85", "10.99.0.20", "uuid-session", "USB"};

class SessionEnvironmentTest : public DaemonEndToEndTest,
                               public ::testing::WithParamInterface<Session> {
 protected:
  // The machine's stand-in for /etc/xdg: the parent of localSupport().
  std::string machine() const { return localSupport().substr(0, localSupport().rfind('/')); }

  std::string expand(std::string text) const {
    for (const auto& [word, value] : {std::pair<std::string, std::string>{"HOME", home()},
                                      {"MACHINE", machine()}}) {
      for (size_t at = text.find(word); at != std::string::npos;
           at = text.find(word, at + value.size())) {
        text.replace(at, word.size(), value);
      }
    }
    return text;
  }
};

TEST_P(SessionEnvironmentTest, FindsTheMachineWideFilesAndPlacesTheLauncher) {
  const Session& session = GetParam();
  // Only the machine-wide configuration and icon (SetUp put the icon there).
  ASSERT_NO_FATAL_FAILURE(writeConfig({LISTENER}, localSupport()));
  for (const std::string& file : session.sessionFiles) {
    const std::string path = expand(file);
    ASSERT_TRUE(platform::FileManager::createDirectory(path.substr(0, path.rfind('/'))));
    testkit::writeFile(path, "[General]\n");
  }
  testkit::EnvironmentChanges environment = withoutSessionBus();
  environment.emplace_back("XDG_CONFIG_DIRS", expand(session.configDirs));
  environment.insert(environment.end(), session.variables.begin(), session.variables.end());

  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon, environment));
  EXPECT_TRUE(daemon.waitForEntry(
      "Using the configuration file " + localSupport() + "/Quorvel Config.plist", BOUND))
      << daemon.output();

  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", DISK));
  ASSERT_TRUE(desktopBecomes({"USB.desktop"})) << daemon.output();
  EXPECT_TRUE(daemon.waitForEntry("Using the launcher icon " + localSupport() + "/icon.ico", BOUND))
      << daemon.output();
  const std::string text = testkit::readFile(desktop() + "/USB.desktop");
  EXPECT_NE(text.find("\nIcon=" + home() + "/.cache/Quorvel/"), std::string::npos) << text;
  if (session.link) {
    EXPECT_NE(text.find("\nType=Link\nName=USB\nURL=smb://10.99.0.20/USB\n"), std::string::npos)
        << text;
  } else {
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/quorvel-open\" \"smb://guest:@10.99.0.20/USB\"\n"), std::string::npos)
        << text;
  }

  daemon.signal(SIGTERM);
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_TRUE(desktopBecomes({}));
}

INSTANTIATE_TEST_SUITE_P(Desktops, SessionEnvironmentTest, ::testing::ValuesIn(sessions()),
                         [](const ::testing::TestParamInfo<Session>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quorvel::e2etest
