#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/FileManager.h"
#include "support/DaemonProcess.h"
#include "support/NetNamespace.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace quorvel::e2etest {

using namespace std::chrono_literals;

inline const std::string STARTED = "Server has been started!";
inline const std::string STOPPED = "Server has been stopped!";
inline const std::string TERMINATING = "System will terminate signal has been catched and handled.";
inline const std::string FRAMEWORK_LOADED = "Success connecting to the session bus.";
inline const std::string FRAMEWORK_FAILED = "Error connecting to the session bus.";
// Each listener's line begins so, once its joins are done and it delivers
// to the controller; the one line when no listener runs at all.
inline const std::string LISTENING = "Listener for group ";
inline const std::string NO_LISTENER = "No listener is running, so no disk event can arrive";

// Generous: the daemon may run under the address sanitizer on a busy
// two-core machine.
constexpr auto BOUND = 20s;

// One [group, port] entry of the daemon's configuration.
struct Listener {
  std::string group;
  int port;
};

// The fields a disk is announced with.
struct TestDisk {
  std::string mac;
  std::string ip;
  std::string uuid;
  std::string label;
};

// The real daemon in a private network namespace, with a temporary HOME and
// XDG folders that it inherits, the shipped icon in its machine-wide folder
// and a configuration of its own in the user's. quorvel-announce plays the
// network box.
class DaemonEndToEndTest : public testkit::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    if (HasFatalFailure()) return;
    QUORVEL_REQUIRE_NETNS();
    ASSERT_TRUE(platform::FileManager::createDirectory(localSupport()));
    testkit::writeFile(localSupport() + "/icon.ico",
                       testkit::readFile(std::string(QUORVEL_SOURCE_DIR) +
                                         "/packaging/xdg/Quorvel/icon.ico"));
  }

  // The configuration: one listener per entry, every group joined, no
  // membership refresh (so that nothing but traffic wakes the main thread).
  // In the user's folder unless another is given.
  void writeConfig(const std::vector<Listener>& listeners, std::string folder = "") {
    if (folder.empty()) folder = userSupport();
    listeners_ = listeners;
    std::string entries;
    for (const Listener& listener : listeners) {
      entries += "<array><string>" + listener.group + "</string><integer>" +
                 std::to_string(listener.port) + "</integer></array>";
    }
    ASSERT_TRUE(platform::FileManager::createDirectory(folder));
    testkit::writeFile(folder + "/Quorvel Config.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<plist version=\"1.0\"><dict>"
                       "<key>JoinIGMP</key><true/>"
                       "<key>MulticastAddresses</key><array>" +
                           entries + "</array></dict></plist>\n");
  }

  // A session bus that cannot be reached, whatever the machine offers.
  testkit::EnvironmentChanges withoutSessionBus() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root() + "/no-session-bus"},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
  }

  // Starts the daemon and waits until it is listening: every listener has
  // joined its groups (or said why it could not), so a datagram sent next
  // is heard.
  void startDaemon(testkit::DaemonProcess& daemon,
                   const std::optional<testkit::EnvironmentChanges>& environment = std::nullopt) {
    std::string whyNot;
    ASSERT_TRUE(daemon.start(testkit::daemonProgram(), {},
                             environment.value_or(withoutSessionBus()), &whyNot))
        << whyNot;
    ASSERT_NO_FATAL_FAILURE(waitUntilListening(daemon, 1));
  }

  // Waits until the listeners of the `setUps`-th listener set-up (the first
  // at start, one more at each rebuild after an address change) are all
  // listening; with no listener configured, until the daemon says so.
  void waitUntilListening(const testkit::DaemonProcess& daemon, size_t setUps) {
    if (listeners_.empty()) {
      ASSERT_TRUE(daemon.waitForEntry(NO_LISTENER, BOUND)) << daemon.output();
      return;
    }
    ASSERT_TRUE(daemon.waitForEntriesStartingWith(LISTENING, listeners_.size() * setUps, BOUND))
        << daemon.output();
  }

  // Sent from the given local address (the test's own by default), by the
  // interface that has it.
  std::vector<std::string> destination(size_t listener = 0,
                                       const std::string& from = testkit::TEST_ADDRESS) const {
    return {"--to", listeners_.at(listener).group, "--port",
            std::to_string(listeners_.at(listener).port), "--interface", from, "-q"};
  }

  // A box serves its shares from its own address: a disk whose server lies
  // in the test's network (all of it local on lo) is announced from there,
  // any other from the test's own address.
  static std::string senderOf(const TestDisk& disk) {
    return disk.ip.rfind(TEST_NETWORK_PREFIX, 0) == 0 ? disk.ip : testkit::TEST_ADDRESS;
  }
  static constexpr const char* TEST_NETWORK_PREFIX = "10.99.0.";

  static std::vector<std::string> fields(const std::string& event, const TestDisk& disk) {
    std::vector<std::string> arguments = {event, "--mac", disk.mac, "--uuid", disk.uuid};
    if (event == "disk_mounted" || event == "disk_status") {
      arguments.insert(arguments.end(), {"--ip", disk.ip, "--label", disk.label});
    }
    return arguments;
  }

  // Sends one event with quorvel-announce and expects it sent.
  void announce(const std::string& event, const TestDisk& disk, size_t listener = 0) {
    std::vector<std::string> arguments = fields(event, disk);
    std::vector<std::string> to = destination(listener, senderOf(disk));
    arguments.insert(arguments.end(), to.begin(), to.end());
    sendWith(arguments);
  }

  void sendWith(const std::vector<std::string>& arguments) {
    std::string output;
    std::optional<int> status =
        testkit::runToEnd(testkit::announceProgram(), arguments, BOUND, &output);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << testkit::describeStatus(status) << ": " << output;
  }

  // Waits until the desktop holds exactly these names.
  bool desktopBecomes(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return testkit::waitFor([&] { return testkit::listFolder(desktop()) == names; }, BOUND);
  }

  // The end that SIGTERM must bring: exit status 0, the termination line
  // exactly once, and only after it every endpoint reporting its stop.
  void expectOrderlyEnd(testkit::DaemonProcess& daemon) {
    std::optional<int> status = daemon.waitForExit(BOUND);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << testkit::describeStatus(status) << "\n" << daemon.output();
    std::vector<std::string> entries = daemon.logEntries();
    auto terminating = std::find(entries.begin(), entries.end(), TERMINATING);
    ASSERT_NE(terminating, entries.end()) << daemon.output();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), TERMINATING), 1) << daemon.output();
    EXPECT_EQ(std::count(terminating, entries.end(), STOPPED),
              static_cast<std::ptrdiff_t>(listeners_.size()))
        << daemon.output();
    EXPECT_EQ(std::count(entries.begin(), terminating, STOPPED), 0) << daemon.output();
  }

  std::vector<Listener> listeners_;
};

}  // namespace quorvel::e2etest
