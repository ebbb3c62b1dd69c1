#pragma once

#include <chrono>
#include <functional>

namespace quorvel::testkit {

// Waits until the condition holds or the bound passes; true when it held.
// Between checks it serves the main run loop (when called on the main
// thread), so work handed to the main thread gets done meanwhile.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds bound = std::chrono::seconds(10));

// Serves whatever the main run loop has ready, so that nothing that is
// already waiting can be missed by a check that follows. Main thread only.
void servePending();

}  // namespace quorvel::testkit
