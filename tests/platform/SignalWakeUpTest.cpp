// The daemon's way from SIGTERM to its main loop: a handler that lasts as
// long as its owner, and a pipe that the handler can always write to.

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <optional>

#include <gtest/gtest.h>

#include "platform/SignalHandler.h"
#include "platform/WakeUpPipe.h"

namespace quorvel::platform {
namespace {

bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(WakeUpPipeTest, WakingNeverBlocksAndDrainingEmptiesThePipe) {
  std::optional<WakeUpPipe> pipe = WakeUpPipe::create();
  ASSERT_TRUE(pipe);
  EXPECT_FALSE(readable(pipe->readEnd()));
  // Far beyond what a pipe holds: a handler that blocked would hang here.
  for (int i = 0; i < 100000; ++i) pipe->wake();
  EXPECT_TRUE(readable(pipe->readEnd()));
  pipe->drain();
  EXPECT_FALSE(readable(pipe->readEnd()));
}

std::atomic<int> gSignalsSeen{0};
void countSignal(int /*signal*/) { gSignalsSeen.fetch_add(1); }

TEST(SignalHandlerTest, HandlesWhileItLivesAndPutsBackWhatItReplaced) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &before), 0);
  {
    SignalHandler handler(SIGUSR1, &countSignal);
    ASSERT_TRUE(handler.installed());
    ASSERT_EQ(raise(SIGUSR1), 0);
    EXPECT_EQ(gSignalsSeen.load(), 1);
  }
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGUSR1, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  // Ignored again: this would end the process otherwise.
  ASSERT_EQ(raise(SIGUSR1), 0);
  EXPECT_EQ(gSignalsSeen.load(), 1);
  sigaction(SIGUSR1, &before, nullptr);
}

TEST(SignalHandlerTest, AfterIgnoreFromNowOnTheSignalStaysIgnored) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR2, &byDefault, &before), 0);
  {
    SignalHandler handler(SIGUSR2, &countSignal);
    ASSERT_TRUE(handler.installed());
    handler.ignoreFromNowOn();
  }
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGUSR2, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  // The default would end the test program here.
  const int seen = gSignalsSeen.load();
  ASSERT_EQ(raise(SIGUSR2), 0);
  EXPECT_EQ(gSignalsSeen.load(), seen);
  sigaction(SIGUSR2, &before, nullptr);
}

}  // namespace
}  // namespace quorvel::platform
