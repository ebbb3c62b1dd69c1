#include "events/Queue.h"

namespace quorvel {

void Queue::enqueue(DiskRef disk) {
  std::lock_guard<std::mutex> guard(lock_);
  array.push_back(std::move(disk));
}

DiskRef Queue::dequeue() {
  std::lock_guard<std::mutex> guard(lock_);
  if (array.empty()) return nullptr;
  DiskRef first = std::move(array.front());
  array.pop_front();
  return first;
}

uint64_t Queue::count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return array.size();
}

std::vector<DiskRef> Queue::elements() const {
  std::lock_guard<std::mutex> guard(lock_);
  return {array.begin(), array.end()};
}

}  // namespace quorvel
