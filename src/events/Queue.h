#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "events/Disk.h"

namespace quorvel {

// The event queue: validated disk records waiting for the event-processing
// thread, oldest first, without a size limit.
//
// Thread-safe: intake appends on the main thread, the event-processing thread
// takes records away. Each operation holds the queue lock for its whole
// duration; no other lock is taken while it is held.
class Queue {
 public:
  void enqueue(DiskRef disk);
  // The oldest record, now the caller's, or nullptr when empty.
  DiskRef dequeue();
  uint64_t count() const;
  // The waiting records in order, as a snapshot.
  std::vector<DiskRef> elements() const;

 private:
  mutable std::mutex lock_;
  std::deque<DiskRef> array;
};

}  // namespace quorvel
