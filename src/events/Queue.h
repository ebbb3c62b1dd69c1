#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Mutex.h"
#include "events/Disk.h"
#include "events/SenderTally.h"

namespace quorvel {

// The event queue: validated disk records waiting for the event-processing
// thread, at most limit() of them. Each sender's records wait in the order
// they came, and the senders take turns: dequeue gives the oldest record of
// the sender whose turn it is, then that sender goes to the back of the
// turns. So one host's backlog delays another host's record by one record
// per waiting sender at most, never by the whole backlog.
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

  // Appends the record. When limit() records already wait, a sender with
  // fewer waiting than the sender with the most, by two at least, takes the
  // place of that sender's newest record (its sender is then given in displaced); any
  // other record is refused: false, and nothing changes.
  bool enqueue(DiskRef disk, std::string* displaced = nullptr) EXCLUDES(lock_);
  // The oldest record of the sender whose turn it is, now the caller's, or
  // nullptr when empty.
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
  // The waiting records of each sender (absent counts as ""), oldest
  // first; no empty ones.
  std::unordered_map<std::string, std::deque<Waiting>> array GUARDED_BY(lock_);
  // The senders with waiting records, the one whose turn it is first.
  std::deque<std::string> turns_ GUARDED_BY(lock_);
  size_t size_ GUARDED_BY(lock_) = 0;
  // The senders by their number of waiting records.
  SenderTally sendersByCount_ GUARDED_BY(lock_);

  void forgetAll(const Waiting& waiting) REQUIRES(lock_);
  uint64_t nextSerial_ GUARDED_BY(lock_) = 0;
  Index lastByUuid_ GUARDED_BY(lock_);
  Index lastByMac_ GUARDED_BY(lock_);
  Index lastNoDiskByMac_ GUARDED_BY(lock_);
};

}  // namespace quorvel
