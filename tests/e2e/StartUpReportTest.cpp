// The real daemon tells why nothing appears: at start it names the
// configuration file it uses (or where it looked), what is wrong with the
// user's file, and what each listener achieved; quorvel --status shows what
// it lists; and looking things up creates no folder.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "e2e/DaemonTestSupport.h"
#include "platform/InstanceLock.h"
#include "support/Udp.h"

namespace quorvel::e2etest {
namespace {

const Listener FIRST = {"239.255.77.80", 47180};

const TestDisk ALPHA = {"00:11:22:33:44:01", "10.99.0.20", "uuid-alpha", "Alpha"};
// A label that a JSON document and the status file must both carry whole.
const TestDisk BETA = {"00:11:22:33:44:02", "10.99.0.21", "uuid-beta", "Be\"ta \\ two"};

class StartUpReportTest : public DaemonEndToEndTest {
 protected:
  std::string userConfig() const { return userSupport() + "/Quorvel Config.plist"; }
  std::string localConfig() const { return localSupport() + "/Quorvel Config.plist"; }

  std::string listenerLine(const Listener& listener, const std::string& state) const {
    return LISTENING + listener.group + " at port " + std::to_string(listener.port) + ": " + state;
  }

  // Runs `quorvel ARGUMENTS` to its end: its exit status and its standard
  // output.
  int runDaemonCommand(const std::vector<std::string>& arguments, std::string* output) {
    testkit::DaemonProcess command;
    command.keepStandardOutputApart();
    EXPECT_TRUE(command.start(testkit::daemonProgram(), arguments));
    std::optional<int> status = command.waitForExit(BOUND);
    *output = command.standardOutput();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
};

// Each situation in which no launcher would appear says so, once, at start.
TEST_F(StartUpReportTest, EachStartUpSituationSaysItsLineOnce) {
  const std::string noKeysAtAll = "port = 47077\n";
  struct Case {
    std::string name;
    // Prepares the files and the network; the listeners of the file used.
    std::function<std::vector<Listener>()> prepare;
    std::vector<std::string> lines;   // each exactly once
    std::vector<std::string> absent;  // none of these
  };
  const std::string joinedOnTest = "joined on " + std::string(testkit::TEST_ADDRESS);
  const std::vector<Case> cases = {
      {"no configuration anywhere",
       [] { return std::vector<Listener>{}; },
       {"No configuration file found: looked for \"Quorvel Config.plist\" in " + userSupport() +
            " and " + localSupport(),
        NO_LISTENER},
       {}},
      {"a garbage user file before the machine-wide one",
       [&] {
         writeConfig({FIRST}, localSupport());
         testkit::writeFile(userConfig(), noKeysAtAll);
         return std::vector<Listener>{FIRST};
       },
       {"File " + userConfig() +
            " is ignored: it does not read as a property list whose top level is a dictionary",
        "Using the configuration file " + localConfig(), listenerLine(FIRST, joinedOnTest)},
       {NO_LISTENER}},
      {"a misspelt key hides the machine-wide file",
       [&] {
         writeConfig({FIRST}, localSupport());
         testkit::writeFile(userConfig(),
                            "<plist version=\"1.0\"><dict><key>JoinIGMP</key><true/>"
                            "<key>MulticastAdresses</key><array><array><string>" +
                                FIRST.group + "</string><integer>" +
                                std::to_string(FIRST.port) +
                                "</integer></array></array></dict></plist>\n");
         return std::vector<Listener>{};
       },
       {"Using the configuration file " + userConfig(),
        "Unknown key \"MulticastAdresses\" in " + userConfig() + " is ignored",
        "File " + userConfig() + " hides the machine-wide " + localConfig() +
            " but sets no listener of its own (no usable MulticastAddresses)",
        NO_LISTENER},
       {}},
      {"the port is taken by another program",
       [&] {
         writeConfig({FIRST});
         return std::vector<Listener>{FIRST};
       },
       {"Server socket cannot be created. Reason: Address already in use",
        listenerLine(FIRST, "not running: its socket cannot be created: Address already in use"),
        NO_LISTENER},
       {}},
      {"only loopback is up",
       [&] {
         writeConfig({FIRST});
         EXPECT_TRUE(testkit::runCommand("ip addr del " + std::string(testkit::TEST_ADDRESS) +
                                         "/24 dev lo"));
         return std::vector<Listener>{FIRST};
       },
       {listenerLine(FIRST,
                     "joined on no address, as no interface but loopback has an IPv4 address; "
                     "only datagrams sent to this machine arrive until one gets an address")},
       {NO_LISTENER}},
      {"a normal start",
       [&] {
         writeConfig({FIRST});
         return std::vector<Listener>{FIRST};
       },
       {"Using the configuration file " + userConfig(), listenerLine(FIRST, joinedOnTest)},
       {NO_LISTENER}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh namespace and fresh files for each situation.
    QUORVEL_REQUIRE_NETNS();
    std::remove(userConfig().c_str());
    std::remove(localConfig().c_str());
    std::vector<Listener> listeners = c.prepare();
    listeners_ = listeners;
    int holder = -1;
    if (c.name == "the port is taken by another program") {
      holder = testkit::bindPlainUdpSocket(static_cast<uint16_t>(FIRST.port));
      ASSERT_GE(holder, 0);
    }

    testkit::DaemonProcess daemon;
    ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
    ASSERT_TRUE(daemon.signal(SIGTERM));
    ASSERT_TRUE(daemon.waitForExit(BOUND)) << daemon.output();
    if (holder >= 0) close(holder);
    EXPECT_EQ(daemon.countEntries(TERMINATING), 1u) << daemon.output();
    for (const std::string& line : c.lines) {
      EXPECT_EQ(daemon.countEntries(line), 1u) << line << "\n" << daemon.output();
    }
    for (const std::string& line : c.absent) {
      EXPECT_EQ(daemon.countEntries(line), 0u) << line << "\n" << daemon.output();
    }
  }
}

// A rebuild after an address change says again what each listener joined,
// but not what it said already about the configuration.
TEST_F(StartUpReportTest, ARebuildRepeatsOnlyWhatChanged) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  const std::string user = testkit::readFile(userConfig());
  testkit::writeFile(userConfig(),
                     user.substr(0, user.find("<key>JoinIGMP")) + "<key>Extra</key><true/>" +
                         user.substr(user.find("<key>JoinIGMP")));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  ASSERT_TRUE(testkit::runCommand("ip addr add 10.99.0.7/24 dev lo"));
  ASSERT_NO_FATAL_FAILURE(waitUntilListening(daemon, 2));
  ASSERT_TRUE(daemon.signal(SIGTERM));
  std::optional<int> status = daemon.waitForExit(BOUND);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << testkit::describeStatus(status) << "\n" << daemon.output();
  EXPECT_EQ(daemon.countEntries("Using the configuration file " + userConfig()), 1u)
      << daemon.output();
  EXPECT_EQ(daemon.countEntries("Unknown key \"Extra\" in " + userConfig() + " is ignored"), 1u)
      << daemon.output();
  EXPECT_EQ(daemon.countEntries(listenerLine(FIRST, "joined on " +
                                                        std::string(testkit::TEST_ADDRESS))),
            1u)
      << daemon.output();
  // Both addresses are on lo, and a group is joined once per interface.
  EXPECT_EQ(daemon.countEntries(listenerLine(FIRST, "joined on " +
                                                        std::string(testkit::TEST_ADDRESS) +
                                                        "; the join failed on 10.99.0.7")),
            1u)
      << daemon.output();
}

TEST_F(StartUpReportTest, StatusShowsTheRunningDaemonAndItsDisks) {
  std::string output;
  // No daemon: it says so, in both forms, and exits 1.
  EXPECT_EQ(runDaemonCommand({"--status"}, &output), 1);
  EXPECT_EQ(output, "No Quorvel daemon is running for the desktop folder " + desktop() + "\n");
  EXPECT_EQ(runDaemonCommand({"--status", "--json"}, &output), 1);
  const std::string notRunning = root() + "/not-running.json";
  testkit::writeFile(notRunning, output);
  EXPECT_TRUE(testkit::runCommand(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
      "sys.exit(0 if d[\"running\"] is False and d[\"desktop\"] == sys.argv[2] else 1)' " +
      testkit::shellQuote(notRunning) + " " + testkit::shellQuote(desktop())))
      << output;

  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", ALPHA));
  ASSERT_NO_FATAL_FAILURE(announce("disk_mounted", BETA));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop", BETA.label + ".desktop"})) << daemon.output();
  // The list reaches the status file at the end of the turn that published.
  ASSERT_TRUE(testkit::waitFor(
      [&] {
        return runDaemonCommand({"--status"}, &output) == 0 &&
               output.find("Disks: 2\n") != std::string::npos;
      },
      BOUND))
      << output << daemon.output();
  EXPECT_EQ(output.substr(0, output.find('\n') + 1),
            "Quorvel " + std::string(QUORVEL_VERSION) + " is running (process " +
                std::to_string(daemon.pid()) + ") for the desktop folder " + desktop() + "\n");
  for (const std::string& piece : std::vector<std::string>{
           "Configuration: " + userConfig() + "\n",
        "  group " + FIRST.group + " port " + std::to_string(FIRST.port) + ": joined on " +
            testkit::TEST_ADDRESS + "\n",
        std::string("  Alpha on 10.99.0.20, launcher Alpha.desktop, last report "),
        "  " + BETA.label + " on 10.99.0.21, launcher " + BETA.label + ".desktop, last report "}) {
    EXPECT_NE(output.find(piece), std::string::npos) << piece << "\n" << output;
  }

  ASSERT_EQ(runDaemonCommand({"--status", "--json"}, &output), 0);
  const std::string document = root() + "/status.json";
  testkit::writeFile(document, output);
  const std::string summary = root() + "/summary";
  ASSERT_TRUE(testkit::runCommand(
      "python3 - " + testkit::shellQuote(document) + " >" + testkit::shellQuote(summary) +
      " <<'END'\n"
      "import json, sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "assert d['running'] is True and isinstance(d['pid'], int)\n"
      "print(d['configuration'])\n"
      "for l in d['listeners']:\n"
      "    print(l['group'], l['port'], l['running'], ','.join(l['joined']))\n"
      "for disk in sorted(d['disks'], key=lambda disk: disk['label']):\n"
      "    assert 0 < disk['secondsUntilExpiry'] <= 120, disk\n"
      "    assert 0 <= disk['secondsSinceLastReport'] < 120, disk\n"
      "    assert disk['lastReport'].endswith('Z'), disk\n"
      "    print(disk['label'], disk['host'], disk['uuid'], disk['launcher'], sep='|')\n"
      "END"))
      << output;
  EXPECT_EQ(testkit::readFile(summary),
            userConfig() + "\n" + FIRST.group + " " + std::to_string(FIRST.port) + " True " +
                testkit::TEST_ADDRESS + "\n" + "Alpha|10.99.0.20|uuid-alpha|Alpha.desktop\n" +
                BETA.label + "|10.99.0.21|uuid-beta|" + BETA.label + ".desktop\n")
      << output;

  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  // The status file goes with the daemon; the lock file stays, unlocked.
  const std::string lockFile = platform::InstanceLock::lockPath(desktop()).value_or("");
  EXPECT_TRUE(testkit::exists(lockFile));
  EXPECT_FALSE(testkit::exists(platform::InstanceLock::statusPath(desktop()).value_or("")));
  EXPECT_EQ(runDaemonCommand({"--status"}, &output), 1);
}

// Looking up the configuration makes no folder: quorvel-announce and
// quorvel --status make none at all, and the daemon makes only the user's
// support folder, never the machine-wide one.
TEST_F(StartUpReportTest, LookupsCreateNoFolders) {
  ASSERT_TRUE(testkit::removeTree(root() + "/etc-xdg"));
  ASSERT_TRUE(testkit::removeTree(home() + "/.config"));
  std::string output;
  std::optional<int> status = testkit::runToEnd(
      testkit::announceProgram(), fields("disk_mounted", ALPHA), BOUND, &output);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 2)
      << testkit::describeStatus(status) << ": " << output;
  EXPECT_NE(output.find("no destination"), std::string::npos) << output;
  EXPECT_EQ(runDaemonCommand({"--status"}, &output), 1);
  EXPECT_FALSE(testkit::exists(home() + "/.config"));
  EXPECT_FALSE(testkit::exists(root() + "/etc-xdg"));

  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
  EXPECT_TRUE(testkit::exists(userSupport()));
  EXPECT_FALSE(testkit::exists(root() + "/etc-xdg"));
}

// With only loopback, multicast has no route; quorvel-announce points to
// the way that works, and that way reaches the daemon.
TEST_F(StartUpReportTest, AnnounceSuggestsLoopbackWhereMulticastHasNoRoute) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({FIRST}));
  ASSERT_TRUE(testkit::runCommand("ip route del 224.0.0.0/4 dev lo"));
  ASSERT_TRUE(testkit::runCommand("ip addr del " + std::string(testkit::TEST_ADDRESS) +
                                  "/24 dev lo"));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));

  std::vector<std::string> arguments = fields("disk_mounted", ALPHA);
  std::string output;
  std::optional<int> status = testkit::runToEnd(testkit::announceProgram(), arguments, BOUND,
                                                &output);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
      << testkit::describeStatus(status) << ": " << output;
  EXPECT_NE(output.find("quorvel-announce: hint: with no network but loopback, send to this "
                        "machine itself: --to 127.0.0.1\n"),
            std::string::npos)
      << output;

  arguments.insert(arguments.end(), {"--to", "127.0.0.1", "-q"});
  ASSERT_NO_FATAL_FAILURE(sendWith(arguments));
  ASSERT_TRUE(desktopBecomes({"Alpha.desktop"})) << daemon.output();
  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
}

}  // namespace
}  // namespace quorvel::e2etest
