// The real daemon ends as a disk was last reported, even when the reports
// for one disk come faster than the drain takes them.

#include <signal.h>


#include "e2e/DaemonTestSupport.h"
#include "support/Udp.h"

namespace quorvel::e2etest {
namespace {

const Listener LISTENER = {"239.255.77.80", 47180};
const TestDisk DISK = {"00:11:22:33:44:01", "10.99.0.20", "uuid-order", "Replugged"};
// The marker comes from the disk's box: one sender's events are handled in order.
const TestDisk MARKER = {"00:11:22:33:44:09", "10.99.0.20", "uuid-marker", "Marker"};

std::string datagram(const std::string& event, const TestDisk& disk) {
  std::string text = "event:" + event + ";mac:" + disk.mac + ";uuid:" + disk.uuid + ";";
  if (event == "disk_mounted") text += "ip:" + disk.ip + ";label:" + disk.label + ";";
  return text;
}


class EventOrderTest : public DaemonEndToEndTest {
 protected:
  // Sends the events back to back, microseconds apart, so that one drain
  // finds them all waiting.
  void sendBurst(std::initializer_list<std::string> events) {
    for (const std::string& event : events) {
      ASSERT_TRUE(testkit::sendDatagram(LISTENER.group, static_cast<uint16_t>(LISTENER.port),
                                        datagram(event, DISK), senderOf(DISK)));
    }
  }
  // One sender's events are handled first in, first out: once the marker's
  // launcher is on the desktop, everything sent before it has been handled.
  void sendMarkerAndWait(const std::string& event, const std::vector<std::string>& desktop,
                         testkit::DaemonProcess& daemon) {
    ASSERT_TRUE(testkit::sendDatagram(LISTENER.group, static_cast<uint16_t>(LISTENER.port),
                                      datagram(event, MARKER), senderOf(MARKER)));
    ASSERT_TRUE(desktopBecomes(desktop)) << daemon.output();
  }
};

TEST_F(EventOrderTest, ABurstEndsAsItsLastReport) {
  ASSERT_NO_FATAL_FAILURE(writeConfig({LISTENER}));
  testkit::DaemonProcess daemon;
  ASSERT_NO_FATAL_FAILURE(startDaemon(daemon));
  // Datagrams sent straight from here, unlike those of the announce tool,
  // could otherwise beat the join.
  ASSERT_TRUE(testkit::waitFor([] { return testkit::groupJoined(LISTENER.group); }, BOUND));

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Unplugged and plugged in again: the launcher must be there.
    ASSERT_NO_FATAL_FAILURE(sendBurst({"disk_mounted", "disk_unmounted", "disk_mounted"}));
    ASSERT_NO_FATAL_FAILURE(
        sendMarkerAndWait("disk_mounted", {"Marker.desktop", "Replugged.desktop"}, daemon));

    // Published, then plugged in again and unplugged: no stale launcher.
    ASSERT_NO_FATAL_FAILURE(sendBurst({"disk_unmounted", "disk_mounted", "disk_unmounted"}));
    ASSERT_NO_FATAL_FAILURE(sendMarkerAndWait("disk_unmounted", {}, daemon));
  }

  ASSERT_TRUE(daemon.signal(SIGTERM));
  ASSERT_NO_FATAL_FAILURE(expectOrderlyEnd(daemon));
}

}  // namespace
}  // namespace quorvel::e2etest
