// The cost of the launcher work that the event-processing thread does: one
// publication, one removal, a "no_disk" that withdraws a thousand listed
// disks, and an expiry check over a thousand listed disks.
//
// Everything runs against the real library in a temporary HOME (real files,
// the real script runtime and icon step). The benchmark runs on the
// process's main thread, so the steps that the daemon hands to the main
// thread run in line here: the figures leave out the hand-over, which the
// daemon-level latency figure of scripts/bench-daemon includes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchHome.h"
#include "controller/Controller.h"
#include "controller/ControllerTestPeer.h"
#include "net/SenderAddress.h"
#include "net/Server.h"
#include "support/Disks.h"
#include "support/LauncherWay.h"

namespace quorvel {
namespace {

constexpr const char* BENCH_MAC = "02:00:00:00:00:01";

DiskRef makeDisk(int n) {
  return testkit::makeDisk(std::string("disk_mounted"), std::string(BENCH_MAC),
                           std::string("10.99.0.100"), "bench-" + std::to_string(n),
                           "Bench Disk " + std::to_string(n));
}

// A controller without its thread, on a clock that the benchmark can move.
struct BenchController {
  BenchController() {
    Controller::Options options;
    options.startEventThread = false;
    options.clock = [this] {
      return std::chrono::steady_clock::now() + std::chrono::seconds(offsetSeconds.load());
    };
    testkit::addLauncherWay(options);
    controller = Controller::create(options);
  }

  void publish(int first, int count) {
    for (int i = first; i < first + count; ++i) peer()._mountDisk(makeDisk(i));
  }

  std::atomic<int> offsetSeconds{0};
  ControllerTestPeer peer() { return ControllerTestPeer(controller); }

  std::shared_ptr<Controller> controller;
};

// Argument 1: with the shipped icon (the daemon's case); 0: no icon file, so
// the icon step finds nothing to attach.
void BM_Publication(benchmark::State& state) {
  bench::BenchHome home(state.range(0) != 0);
  bench::QuietStderr quiet;
  BenchController bench;
  int n = 0;
  for (auto _ : state) {
    DiskRef disk = makeDisk(n++);
    bench.peer()._mountDisk(disk);
    state.PauseTiming();
    bench.peer()._unmountDisk(disk);
    state.ResumeTiming();
  }
  if (home.desktopItemCount() != 0) state.SkipWithError("a launcher stayed behind");
}
BENCHMARK(BM_Publication)->ArgName("icon")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Removal(benchmark::State& state) {
  bench::BenchHome home;
  bench::QuietStderr quiet;
  BenchController bench;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DiskRef disk = makeDisk(n++);
    bench.peer()._mountDisk(disk);
    state.ResumeTiming();
    bench.peer()._unmountDisk(disk);
  }
  if (home.desktopItemCount() != 0) state.SkipWithError("a launcher stayed behind");
}
BENCHMARK(BM_Removal)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One "no_disk" datagram through intake and one drain, with `disks` listed
// disks of its device: every one is withdrawn, each with its log line.
void BM_NoDiskWithdrawsAll(benchmark::State& state) {
  bench::BenchHome home;
  bench::QuietStderr quiet;
  BenchController bench;
  const int disks = static_cast<int>(state.range(0));
  const std::string text = std::string("event:no_disk;mac:") + BENCH_MAC + ";";
  const Bytes datagram(text.begin(), text.end());
  const Bytes address = ipv4SocketAddress("10.0.0.9", 5000);
  Server server;  // never started: intake does not look at it
  for (auto _ : state) {
    state.PauseTiming();
    bench.publish(0, disks);
    state.ResumeTiming();
    bench.controller->serverReceivedDataFromAddress(server, datagram, address);
    bench.peer()._processNextDiskEvent();
  }
  if (!bench.controller->mountedDisks().empty() || home.desktopItemCount() != 0) {
    state.SkipWithError("not every disk was withdrawn");
  }
}
BENCHMARK(BM_NoDiskWithdrawsAll)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(5);

// The expiry check over `disks` listed disks that are all fresh: the scan
// alone, which is what every 30 s costs while the disks keep reporting.
void BM_ExpiryCheckNoneExpired(benchmark::State& state) {
  bench::BenchHome home;
  bench::QuietStderr quiet;
  BenchController bench;
  const int disks = static_cast<int>(state.range(0));
  bench.publish(0, disks);
  for (auto _ : state) bench.peer()._checkUpdateTimesAndUnmountDisksIfNecessary();
  if (bench.controller->mountedDisks().size() != static_cast<size_t>(disks)) {
    state.SkipWithError("a fresh disk expired");
  }
  bench.controller->unmountAll();
}
BENCHMARK(BM_ExpiryCheckNoneExpired)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The expiry check over `disks` listed disks that all went unreported for
// more than 120 s: the scan, a log line each, and every withdrawal.
void BM_ExpiryCheckAllExpired(benchmark::State& state) {
  bench::BenchHome home;
  bench::QuietStderr quiet;
  BenchController bench;
  const int disks = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    bench.offsetSeconds = 0;
    bench.publish(0, disks);
    bench.offsetSeconds = 121;
    state.ResumeTiming();
    bench.peer()._checkUpdateTimesAndUnmountDisksIfNecessary();
  }
  if (!bench.controller->mountedDisks().empty() || home.desktopItemCount() != 0) {
    state.SkipWithError("not every disk expired");
  }
}
BENCHMARK(BM_ExpiryCheckAllExpired)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(5);

// `disks` disks that all carry one label ("USB DISK" is common), published
// one after the other: each takes the next free name, " 2" to " 1000", and
// the 1001st finds none and is not listed. Each publication reads the
// desktop folder once, so the whole run grows with the square of the
// count only through that listing, not through a lookup per name.
void BM_PublicationsOfOneLabel(benchmark::State& state) {
  bench::BenchHome home(false);
  bench::QuietStderr quiet;
  BenchController bench;
  const int disks = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < disks; ++i) {
      bench.peer()._mountDisk(testkit::makeDisk(std::string("disk_mounted"), std::string(BENCH_MAC),
                                                std::string("10.99.0.100"),
                                                "same-" + std::to_string(i),
                                                std::string("USB DISK")));
    }
    state.PauseTiming();
    const size_t listed = bench.controller->mountedDisks().size();
    bench.controller->unmountAll();
    state.ResumeTiming();
    if (listed != static_cast<size_t>(std::min(disks, 1000))) {
      state.SkipWithError("a disk with a free name was not listed, or one without was");
    }
  }
  state.SetComplexityN(disks);
}
BENCHMARK(BM_PublicationsOfOneLabel)->Arg(250)->Arg(500)->Arg(1001)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Termination's withdrawal of `disks` listed disks (unmountAll), without the
// icon file so that setting them up takes less time. Publication checks no
// limit of its own, so more disks are listed here than intake would allow.
void BM_UnmountAll(benchmark::State& state) {
  bench::BenchHome home(false);
  bench::QuietStderr quiet;
  BenchController bench;
  const int disks = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    bench.publish(0, disks);
    state.ResumeTiming();
    bench.controller->unmountAll();
  }
  if (!bench.controller->mountedDisks().empty() || home.desktopItemCount() != 0) {
    state.SkipWithError("not every disk was withdrawn");
  }
}
BENCHMARK(BM_UnmountAll)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace quorvel
