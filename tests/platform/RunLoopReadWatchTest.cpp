#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/RunLoop.h"

namespace quorvel::platform {
namespace {

// The write(2) calls this process has made so far.
uint64_t writeCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return 0;
}

// Every datagram and every wake-up reaches the daemon through a read watch,
// so serving one must cost nothing beyond the callback: no write to the
// loop's own wake-up descriptor, which would make the loop's next wait
// return at once for nothing (twice the wake-ups, and half again the CPU
// time per datagram).
TEST(RunLoopReadWatchTest, ServingAReadableDescriptorWritesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's runtime makes write calls of its own while the "
                  "loop runs (it probes memory through a pipe)";
#endif
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC), 0);
  std::unique_ptr<RunLoop> loop = RunLoop::createForCurrentThread();
  int served = 0;
  auto watch = loop->addReadWatch(pipeEnds[0], [&] {
    char buffer[16];
    while (read(pipeEnds[0], buffer, sizeof buffer) > 0) {
    }
    ++served;
  });

  // The first turn of a context may set things up; the rounds after it must
  // write nothing.
  ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);
  loop->runOnce();
  ASSERT_EQ(served, 1);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);
    const uint64_t before = writeCalls();
    loop->runOnce();
    const uint64_t after = writeCalls();
    EXPECT_EQ(served, round + 1);
    EXPECT_EQ(after - before, 0u) << "round " << round;
  }

  watch.reset();
  loop.reset();
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

// The wait that an expiry check makes after a pause: it ends only once the
// main loop has read everything that waits on its descriptors (one read
// per turn here, as an endpoint reads one datagram per turn), and it gives
// up at its limit when the main loop does not turn at all.
TEST(RunLoopReadWatchTest, WaitForMainThreadInputEndsOnceEverythingWaitingWasRead) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC), 0);
  std::atomic<int> left{0};
  auto watch = RunLoop::main().addReadWatch(pipeEnds[0], [&] {
    char byte;
    if (read(pipeEnds[0], &byte, 1) == 1) --left;
  });
  ASSERT_EQ(write(pipeEnds[1], "12345", 5), 5);
  left = 5;

  EXPECT_FALSE(std::async(std::launch::async, [] {
                 return RunLoop::waitForMainThreadInput(0.2);
               }).get());

  std::atomic<bool> waited{false};
  std::atomic<int> leftWhenDone{-1};
  std::thread waiter([&] {
    waited = RunLoop::waitForMainThreadInput(10.0);
    leftWhenDone = left.load();
  });
  // Turns with a limit: the last one may begin before the waiter has seen
  // its barrier pass.
  while (!waited) RunLoop::main().runTurn(0.05);
  waiter.join();
  EXPECT_EQ(leftWhenDone, 0);

  watch.reset();
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

}  // namespace
}  // namespace quorvel::platform
