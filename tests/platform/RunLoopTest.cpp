#include "platform/RunLoop.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace quorvel::platform {
namespace {

// A pipe with one byte waiting, closed when the test ends.
struct ReadyPipe {
  ReadyPipe() {
    EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    EXPECT_EQ(write(fds[1], "x", 1), 1);
  }
  ~ReadyPipe() {
    close(fds[0]);
    close(fds[1]);
  }
  void drain() {
    char byte;
    while (read(fds[0], &byte, 1) > 0) {
    }
  }
  int fds[2] = {-1, -1};
};

// The termination's wake-up source relies on this: a turn in which it is
// ready serves nothing else, so no other work runs after the termination.
TEST(RunLoopTest, AnUrgentSourceIsServedAloneInItsTurn) {
  ReadyPipe urgent;
  ReadyPipe normal;
  std::vector<std::string> served;
  // The normal watch is added first, so order of registration cannot be
  // what keeps it waiting.
  auto normalWatch = RunLoop::main().addReadWatch(normal.fds[0], [&] {
    normal.drain();
    served.push_back("normal");
  });
  auto urgentWatch = RunLoop::main().addReadWatch(
      urgent.fds[0],
      [&] {
        urgent.drain();
        served.push_back("urgent");
      },
      RunLoop::Priority::URGENT);

  RunLoop::main().runOnce();
  EXPECT_EQ(served, std::vector<std::string>{"urgent"});
  RunLoop::main().runOnce();
  EXPECT_EQ(served, (std::vector<std::string>{"urgent", "normal"}));
}

TEST(RunLoopTest, NormalSourcesReadyTogetherShareATurn) {
  ReadyPipe first;
  ReadyPipe second;
  int served = 0;
  auto firstWatch = RunLoop::main().addReadWatch(first.fds[0], [&] {
    first.drain();
    ++served;
  });
  auto secondWatch = RunLoop::main().addReadWatch(second.fds[0], [&] {
    second.drain();
    ++served;
  });
  RunLoop::main().runOnce();
  EXPECT_EQ(served, 2);
}

// An exception must never unwind through GLib: it is logged, the source
// stays, and a thread waiting on work that failed is let go.
TEST(RunLoopTest, AnExceptionInACallbackIsLoggedAndGoesNoFurther) {
  testkit::LogCapture log;
  ReadyPipe ready;
  int calls = 0;
  auto watch = RunLoop::main().addReadWatch(ready.fds[0], [&] {
    ++calls;
    if (calls == 1) throw std::runtime_error("boom");
    ready.drain();
  });
  RunLoop::main().runOnce();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(log.count("A run loop callback failed: boom"), 1u);
  RunLoop::main().runOnce();  // the byte is still there, and so is the watch
  EXPECT_EQ(calls, 2);

  std::atomic<bool> returned{false};
  std::thread caller([&] {
    RunLoop::performOnMainThreadAndWait([] { throw 7; });
    returned = true;
  });
  while (!returned) RunLoop::main().runTurn(0.1);
  caller.join();
  EXPECT_EQ(log.count("A run loop callback failed"), 1u);
  for (const testkit::LogEntry& entry : log.entries()) EXPECT_EQ(entry.level, testkit::LEVEL_ERROR);
}

}  // namespace
}  // namespace quorvel::platform
