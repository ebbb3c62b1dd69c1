#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Mutex.h"
#include "events/Disk.h"

namespace quorvel {

// The event queue: validated disk records waiting for the event-processing
// thread, oldest first, at most limit() of them.
//
// Beside the records it keeps, per uuid and per mac, the last waiting record
// of each, so that the duplicate test of intake (lastConcerning) takes
// constant time however many records wait. The indexes change only with
// enqueue and dequeue, under the same lock.
//
// Thread-safe: intake appends on the main thread, the event-processing thread
// takes records away. Each operation holds the queue lock for its whole
// duration; no other lock is taken while it is held.
class Queue {
 public:
  // A drain turn comes every 0.5 s, so this absorbs a burst of 30,000
  // datagrams a second for that long, with room to spare while a turn waits
  // on slow publications; a full queue holds about 7 MB of records. A real
  // device sends a handful of events a minute.
  static constexpr size_t DEFAULT_LIMIT = 16384;

  explicit Queue(size_t limit = DEFAULT_LIMIT);

  // Appends the record; false, and nothing changes, when limit() records
  // already wait.
  bool enqueue(DiskRef disk) EXCLUDES(lock_);
  // The oldest record, now the caller's, or nullptr when empty.
  DiskRef dequeue() EXCLUDES(lock_);
  uint64_t count() const EXCLUDES(lock_);
  size_t limit() const { return limit_; }
  // The waiting records in order, as a snapshot; for tests and fuzz targets.
  std::vector<DiskRef> elementsForTesting() const EXCLUDES(lock_);

  // The last waiting record that concerns the same disk as the given one, or
  // nullptr. A record concerns the disk of its uuid; a "no_disk" concerns
  // every disk of its mac, and a given "no_disk" is concerned by every
  // waiting record of its mac.
  DiskRef lastConcerning(const Disk& disk) const EXCLUDES(lock_);

 private:
  struct Waiting {
    uint64_t serial;
    DiskRef disk;
  };
  using Index = std::unordered_map<std::string, Waiting>;

  static void forget(Index& index, const Text& key, uint64_t serial);
  static const Waiting* find(const Index& index, const Text& key);

  const size_t limit_;
  mutable Mutex lock_;
  std::deque<Waiting> array GUARDED_BY(lock_);
  uint64_t nextSerial_ GUARDED_BY(lock_) = 0;
  Index lastByUuid_ GUARDED_BY(lock_);
  Index lastByMac_ GUARDED_BY(lock_);
  Index lastNoDiskByMac_ GUARDED_BY(lock_);
};

}  // namespace quorvel
