// The cost of one datagram through intake: parse, validate, the duplicate
// test against the records waiting, and the append.
#include <benchmark/benchmark.h>

#include <string>

#include "controller/Controller.h"
#include "controller/ControllerTestPeer.h"
#include "net/SenderAddress.h"
#include "net/Server.h"

namespace quorvel {
namespace {

// A "disk_status" datagram of about 100 bytes for disk number n.
Bytes datagram(int n) {
  std::string text = "event:disk_status;mac:00:11:22:33:44:55;ip:192.168.1.20;uuid:4F2A-" +
                     std::to_string(100000 + n) + ";label:Holiday Photos " + std::to_string(n) + ";";
  return Bytes(text.begin(), text.end());
}

void BM_Intake(benchmark::State& state) {
  Controller::Options options;
  options.startEventThread = false;
  auto controller = Controller::create(options);
  ControllerTestPeer peer(controller);
  const size_t waiting = static_cast<size_t>(state.range(0));

  // Distinct datagrams, used in turn: the queue always holds the `waiting`
  // most recent ones, so each new datagram is unique and gets appended.
  std::vector<Bytes> pool;
  for (size_t i = 0; i < waiting + 1024; ++i) pool.push_back(datagram(static_cast<int>(i)));
  Server server;  // never started: intake does not look at it
  const Bytes address = ipv4SocketAddress("192.168.1.20", 5000);  // the box itself
  size_t next = 0;
  for (; next < waiting; ++next) controller->serverReceivedDataFromAddress(server, pool[next], address);

  for (auto _ : state) {
    controller->serverReceivedDataFromAddress(server, pool[next % pool.size()], address);
    ++next;
    // Back to the same number waiting. The dequeue is one short locked step,
    // measured along with the intake rather than paused around.
    peer.diskEventQueue().dequeue();
  }
  if (peer.diskEventQueue().count() != waiting) state.SkipWithError("queue length drifted");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pool[0].size()));
}
BENCHMARK(BM_Intake)->Arg(0)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace
}  // namespace quorvel
