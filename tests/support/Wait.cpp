#include "support/Wait.h"

#include <thread>

#include "platform/RunLoop.h"

namespace quorvel::testkit {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    bool served = false;
    if (platform::RunLoop::isMainThread()) served = platform::RunLoop::main().runPending();
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void servePending() {
  while (platform::RunLoop::main().runPending()) {
  }
}

}  // namespace quorvel::testkit
