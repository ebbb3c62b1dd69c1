#include "events/Queue.h"

#include "events/EventParser.h"

namespace quorvel {

namespace {

bool isNoDisk(const Disk& disk) {
  return disk.eventName().has_value() && *disk.eventName() == EVENT_NO_DISK;
}

}  // namespace

Queue::Queue(size_t limit) : limit_(limit) {}

bool Queue::enqueue(DiskRef disk) {
  MutexLock guard(lock_);
  if (array.size() >= limit_) return false;
  Waiting waiting{nextSerial_++, std::move(disk)};
  const Disk& record = *waiting.disk;
  if (record.uuid()) lastByUuid_.insert_or_assign(*record.uuid(), waiting);
  if (record.macAddress()) {
    lastByMac_.insert_or_assign(*record.macAddress(), waiting);
    if (isNoDisk(record)) lastNoDiskByMac_.insert_or_assign(*record.macAddress(), waiting);
  }
  array.push_back(std::move(waiting));
  return true;
}

DiskRef Queue::dequeue() {
  MutexLock guard(lock_);
  if (array.empty()) return nullptr;
  Waiting first = std::move(array.front());
  array.pop_front();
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
  return array.size();
}

std::vector<DiskRef> Queue::elementsForTesting() const {
  MutexLock guard(lock_);
  std::vector<DiskRef> snapshot;
  snapshot.reserve(array.size());
  for (const Waiting& waiting : array) snapshot.push_back(waiting.disk);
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
