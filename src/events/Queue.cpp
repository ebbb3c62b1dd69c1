#include "events/Queue.h"

#include <algorithm>

#include "events/EventParser.h"

namespace quorvel {

namespace {

bool isNoDisk(const Disk& disk) {
  return disk.eventName().has_value() && *disk.eventName() == EVENT_NO_DISK;
}

}  // namespace

Queue::Queue(size_t limit) : limit_(limit) {}

void Queue::forgetAll(const Waiting& waiting) {
  // A record is the last of a key only when no later record with that key
  // waits.
  const Disk& record = *waiting.disk;
  forget(lastByUuid_, record.uuid(), waiting.serial);
  forget(lastByMac_, record.macAddress(), waiting.serial);
  forget(lastNoDiskByMac_, record.macAddress(), waiting.serial);
}

bool Queue::enqueue(DiskRef disk, std::string* displaced) {
  MutexLock guard(lock_);
  const std::string sender = disk->senderAddress().value_or(std::string());
  if (size_ >= limit_) {
    auto mine = array.find(sender);
    const size_t waiting = mine == array.end() ? 0 : mine->second.size();
    // Only a sender that would still have fewer after this one: the
    // largest keeps one at least, and two hosts never trade places.
    if (waiting + 1 >= sendersByCount_.largest()) return false;
    // A flood from some hosts must not keep another host's record out.
    const std::string largest = *sendersByCount_.aLargest();
    auto theirs = array.find(largest);
    forgetAll(theirs->second.back());
    theirs->second.pop_back();
    --size_;
    sendersByCount_.recount(largest, theirs->second.size() + 1, theirs->second.size());
    // Never emptied: it had more waiting than this sender.
    if (displaced != nullptr) *displaced = largest;
  }
  Waiting waiting{nextSerial_++, std::move(disk)};
  const Disk& record = *waiting.disk;
  if (record.uuid()) lastByUuid_.insert_or_assign(*record.uuid(), waiting);
  if (record.macAddress()) {
    lastByMac_.insert_or_assign(*record.macAddress(), waiting);
    if (isNoDisk(record)) lastNoDiskByMac_.insert_or_assign(*record.macAddress(), waiting);
  }
  std::deque<Waiting>& mine = array[sender];
  if (mine.empty()) turns_.push_back(sender);
  mine.push_back(std::move(waiting));
  ++size_;
  sendersByCount_.recount(sender, mine.size() - 1, mine.size());
  return true;
}

DiskRef Queue::dequeue() {
  MutexLock guard(lock_);
  if (turns_.empty()) return nullptr;
  std::string sender = std::move(turns_.front());
  turns_.pop_front();
  auto mine = array.find(sender);
  Waiting first = std::move(mine->second.front());
  mine->second.pop_front();
  --size_;
  sendersByCount_.recount(sender, mine->second.size() + 1, mine->second.size());
  if (mine->second.empty()) {
    array.erase(mine);
  } else {
    turns_.push_back(std::move(sender));
  }
  // The oldest record is the last of a key only when no other record with
  // that key waits any more.
  const Disk& record = *first.disk;
  forget(lastByUuid_, record.uuid(), first.serial);
  forget(lastByMac_, record.macAddress(), first.serial);
  forget(lastNoDiskByMac_, record.macAddress(), first.serial);
  return std::move(first.disk);
}

uint64_t Queue::count() const {
  MutexLock guard(lock_);
  return size_;
}

std::vector<DiskRef> Queue::elementsForTesting() const {
  MutexLock guard(lock_);
  std::vector<const Waiting*> all;
  all.reserve(size_);
  for (const auto& [sender, waiting] : array) {
    for (const Waiting& each : waiting) all.push_back(&each);
  }
  std::sort(all.begin(), all.end(),
            [](const Waiting* a, const Waiting* b) { return a->serial < b->serial; });
  std::vector<DiskRef> snapshot;
  snapshot.reserve(all.size());
  for (const Waiting* each : all) snapshot.push_back(each->disk);
  return snapshot;
}

DiskRef Queue::lastConcerning(const Disk& disk) const {
  MutexLock guard(lock_);
  const Waiting* last = nullptr;
  auto consider = [&last](const Waiting* candidate) {
    if (candidate && (!last || candidate->serial > last->serial)) last = candidate;
  };
  consider(find(lastByUuid_, disk.uuid()));
  consider(find(lastNoDiskByMac_, disk.macAddress()));
  if (isNoDisk(disk)) consider(find(lastByMac_, disk.macAddress()));
  return last ? last->disk : nullptr;
}

void Queue::forget(Index& index, const Text& key, uint64_t serial) {
  if (!key) return;
  auto entry = index.find(*key);
  if (entry != index.end() && entry->second.serial == serial) index.erase(entry);
}

const Queue::Waiting* Queue::find(const Index& index, const Text& key) {
  if (!key) return nullptr;
  auto entry = index.find(*key);
  return entry == index.end() ? nullptr : &entry->second;
}

}  // namespace quorvel
