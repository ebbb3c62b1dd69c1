#include "presentation/DesktopScriptHost.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/TextRules.h"
#include "platform/DirectoryFinder.h"
#include "platform/FileManager.h"
#include "presentation/LauncherScripts.h"
#include "script/ScriptRuntime.h"
#include "support/FakeOpener.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace quorvel {
namespace {

using namespace std::string_literals;
using testkit::FakeOpener;
using testkit::listTree;

// A script run on the user's desktop, as the daemon runs it.
bool run(const std::string& source, const LauncherDetails* details = nullptr) {
  DesktopScriptHost host(&platform::DirectoryFinder::desktopDirectory, details);
  return script::ScriptRuntime::run(source, host);
}

// GLib's launcher, by its full path: the gio on PATH is the fake one.
constexpr const char* REAL_GIO = "/usr/bin/gio";

// The share name as the launcher code percent-encodes it: unreserved
// characters and the sub-delimiters ":" "@" stay, everything else becomes
// %XX (upper case), a NUL byte included.
std::string encodeLabel(const std::string& label) {
  static const std::string kept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!&'()*+,;=:@";
  std::string encoded;
  for (char c : label) {
    if (c != '\0' && kept.find(c) != std::string::npos) {
      encoded += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      encoded += hex;
    }
  }
  return encoded;
}

// The launcher name as the launcher code maps a label.
std::string launcherName(const std::string& label) {
  std::string name = label;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '/' || c == ':' || c == '\0'; }, '-');
  if (!name.empty() && name[0] == '.') name[0] = '-';
  return name;
}

class DesktopScriptHostLauncherTest : public testkit::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_EQ(mkdir(tools().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(workingFolder().c_str(), 0755), 0);
  }
  std::string tools() const { return root() + "/tools"; }
  // Where a launcher runs: a command smuggled into it would leave its
  // canary here or in the home tree.
  std::string workingFolder() const { return root() + "/cwd"; }

  void clearDesktop() {
    for (const std::string& name : testkit::listFolder(desktop())) {
      ASSERT_TRUE(testkit::removeTree(desktop() + "/" + name));
    }
  }

  // Stores the launcher for the address and label, then has GLib's own
  // launcher start it, as GNOME's desktop does; checks that exactly the
  // launcher appeared and that the one call it made runs the launcher's
  // program with exactly the disk's URL.
  void storeAndOpen(const std::string& address, const std::string& label) {
    SCOPED_TRACE("address \"" + address + "\", label \"" + label + "\"");
    const std::string name = launcherName(label) + ".desktop";
    const std::string url = "smb://guest:@" + address + "/" + encodeLabel(label);
    const auto before = listTree(home());

    FakeOpener opener(tools());
    LauncherDetails details{launcherName(label), std::string("uuid-1"), std::nullopt,
                            opener.program(), {}, LauncherForm::RUNS_OPENER, {}};
    ASSERT_TRUE(
        run(LauncherScripts::launcherScript(address, encodeLabel(label), name), &details));
    auto expected = before;
    expected.push_back("Desktop/" + name);
    std::sort(expected.begin(), expected.end());
    const auto stored = listTree(home());
    EXPECT_EQ(stored, expected);

    const std::string command = "cd " + testkit::shellQuote(workingFolder()) + " && " +
                                testkit::shellQuote(REAL_GIO) + " launch " +
                                testkit::shellQuote(desktop() + "/" + name) + " </dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(testkit::waitFor([&] { return !opener.calls().empty(); }));
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{"quorvel-open", url}}));
    EXPECT_EQ(listTree(home()), stored);
    EXPECT_TRUE(testkit::listFolder(workingFolder()).empty());
    EXPECT_FALSE(testkit::exists(root() + "/CANARY"));
  }
};

TEST_F(DesktopScriptHostLauncherTest, HostileLabelsAndAddressesStayData) {
  if (access(REAL_GIO, X_OK) != 0) GTEST_SKIP() << "gio is not installed";
  struct Case {
    std::string address;
    std::string label;
  } cases[] = {
      {"192.168.1.20", "USB Disk"},
      {"192.168.1.20", "a/b"},
      {"192.168.1.20", "a:b"},
      {"192.168.1.20", "../../x"},
      {"192.168.1.20", "$(touch CANARY)"},
      {"192.168.1.20", "`touch CANARY`"},
      {"192.168.1.20", "it's"},
      {"192.168.1.20", "say \"hi\""},
      {"192.168.1.20", "back\\slash"},
      {"192.168.1.20", "line\nfeed"},
      {"192.168.1.20", "carriage\rreturn"},
      {"192.168.1.20", "%41"},
      {"192.168.1.20", "#?x"},
      {"192.168.1.20", "nul\0byte"s},
      {"192.168.1.20", std::string(240, 'L')},
      {"10.0.0.1'\"; touch CANARY; echo '", "Disk"},
      {"$(touch CANARY)`touch CANARY`", "it's"},
      {"10.0.0.1\n touch CANARY\r", "Disk"},
  };
  for (const Case& c : cases) {
    storeAndOpen(c.address, c.label);
    clearDesktop();
  }
}

TEST_F(DesktopScriptHostLauncherTest, AnAddressThatNoLauncherCanCarryStoresNothing) {
  const auto before = listTree(root());
  EXPECT_FALSE(run(LauncherScripts::launcherScript("10.0.0.1\0x"s, "Disk", "Disk.desktop")));
  EXPECT_EQ(listTree(root()), before);
}

TEST_F(DesktopScriptHostLauncherTest, OpenLocationHandsTheURLToTheOpener) {
  auto openScript = [](const std::string& url) {
    return "tell application \"Finder\"\nopen location \"" +
           escapeScriptString(url) + "\"\nend tell";
  };
  const std::string url = "smb://guest:@10.0.0.1/it's $(touch CANARY)\n";
  {
    FakeOpener opener(tools());
    EXPECT_TRUE(run(openScript(url)));
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{"gio", "open", url}}));
    // Something an opener would read as an option is refused.
    EXPECT_FALSE(run(openScript("--help")));
    EXPECT_EQ(opener.calls().size(), 1u);
  }
  {
    FakeOpener opener(tools(), FakeOpener::Gio::Fails);
    EXPECT_TRUE(run(openScript(url)));
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{"gio", "open", url},
                                                                     {"xdg-open", url}}));
  }
  {
    FakeOpener opener(tools(), FakeOpener::Gio::Missing);
    EXPECT_TRUE(run(openScript(url)));
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{"xdg-open", url}}));
  }
  EXPECT_FALSE(testkit::exists(root() + "/CANARY"));
  EXPECT_FALSE(testkit::exists(home() + "/CANARY"));
}

}  // namespace
}  // namespace quorvel
