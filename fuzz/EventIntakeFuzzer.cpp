// Datagram intake: the parser, the validation and the duplicate test.
//
// An input is one or more datagrams separated by the byte 0xFF (a byte that
// no usable datagram holds, since the text is 7-bit ASCII). They go through
// the controller's intake in order, as the endpoints would hand them over,
// with the event queue left to fill up. Then:
//   - every queued record is valid, and no queued record equals, by the
//     record equality asked of a record queued before it, any earlier one
//     (the duplicate test saw that earlier one waiting);
//   - each datagram that parses gives, written out again as parts, a text
//     that parses to the same record;
// and the queue is emptied for the next input.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "controller/Controller.h"
#include "controller/ControllerTestPeer.h"
#include "events/EventParser.h"
#include "net/SenderAddress.h"
#include "net/Server.h"

namespace {

using quorvel::Bytes;
using quorvel::Controller;
using quorvel::ControllerTestPeer;
using quorvel::DiskRef;
using quorvel::EventParser;
using quorvel::EventVocabulary;
using quorvel::Text;

std::shared_ptr<Controller>& controller() {
  static auto* held = new std::shared_ptr<Controller>;
  return *held;
}

quorvel::Server& server() {
  static auto* endpoint = new quorvel::Server;  // never started
  return *endpoint;
}

void checkReparse(std::string_view datagram) {
  DiskRef disk = EventParser::parse(datagram);
  if (!disk) return;
  DiskRef again = EventParser::parse(EventVocabulary::datagramOf(*disk));
  if (!again) quorvel::fuzzing::fail("a record written out again does not parse");
  for (const EventVocabulary::Field& field : EventVocabulary::FIELDS) {
    if ((*disk.*field.get)() != (*again.*field.get)()) {
      quorvel::fuzzing::fail("a record written out again parses to another record");
    }
  }
  if (!disk->isEqual(*again) || !again->isEqual(*disk)) {
    quorvel::fuzzing::fail("equal fields, yet the records are not equal");
  }
}

// Whether the waiting record concerns the disk of the new one: the same
// uuid, a waiting "no_disk" of its mac, or any waiting record of the mac of a
// new "no_disk".
bool concerns(const quorvel::Disk& waiting, const quorvel::Disk& incoming) {
  auto same = [](const Text& a, const Text& b) { return a && b && *a == *b; };
  auto noDisk = [](const quorvel::Disk& disk) {
    return disk.eventName() == std::string(quorvel::EVENT_NO_DISK);
  };
  if (same(waiting.uuid(), incoming.uuid())) return true;
  return (noDisk(waiting) || noDisk(incoming)) &&
         same(waiting.macAddress(), incoming.macAddress());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  quorvel::fuzzing::makeTemporaryHome();
  quorvel::fuzzing::quietSystemLog();
  Controller::Options options;
  options.startEventThread = false;
  controller() = Controller::create(options);
  if (!controller()) quorvel::fuzzing::fail("no controller");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Controller& intake = *controller();
  ControllerTestPeer peer(intake);
  // One sender for all: the duplicate test then sees every waiting record.
  static const Bytes address = quorvel::ipv4SocketAddress("10.0.0.9", 5000);

  std::vector<std::string_view> datagrams;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (true) {
    size_t end = input.find('\xFF');
    datagrams.push_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }

  for (std::string_view datagram : datagrams) {
    Bytes payload(datagram.begin(), datagram.end());
    intake.serverReceivedDataFromAddress(server(), payload, address);
    checkReparse(datagram);
  }

  std::vector<DiskRef> queued = peer.diskEventQueue().elementsForTesting();
  if (queued.size() > datagrams.size()) quorvel::fuzzing::fail("more records than datagrams");
  for (size_t later = 0; later < queued.size(); ++later) {
    if (peer._whyInvalid(queued[later])) quorvel::fuzzing::fail("an invalid record queued");
    // The last earlier record of the same disk must not equal it: that one
    // would have made it a duplicate.
    for (size_t earlier = later; earlier-- > 0;) {
      if (!concerns(*queued[earlier], *queued[later])) continue;
      if (queued[earlier]->isEqual(*queued[later])) {
        quorvel::fuzzing::fail("a duplicate of the last waiting record of its disk queued");
      }
      break;
    }
  }

  while (peer.diskEventQueue().dequeue()) {
  }
  if (peer.diskEventQueue().count() != 0) quorvel::fuzzing::fail("the queue does not empty");
  return 0;
}
