#include "controller/WithdrawnDisks.h"

#include <utility>

namespace quorvel {

void WithdrawnDisks::erase(const std::string& uuid) {
  auto hold = holds_.find(uuid);
  if (hold == holds_.end()) return;
  auto owner = byOwner_.find(hold->second.owner);
  holds_.erase(hold);
  if (owner == byOwner_.end()) return;
  // Drop the stale entries at the front, so that an owner's queue only
  // holds what may still count.
  auto& queue = owner->second;
  while (!queue.empty()) {
    auto live = holds_.find(queue.front().first);
    if (live != holds_.end() && live->second.serial == queue.front().second) break;
    queue.pop_front();
  }
  if (queue.empty()) byOwner_.erase(owner);
}

void WithdrawnDisks::forgetOldestOf(std::deque<std::pair<std::string, uint64_t>>& holds) {
  while (!holds.empty()) {
    auto [uuid, serial] = holds.front();
    holds.pop_front();
    auto hold = holds_.find(uuid);
    if (hold != holds_.end() && hold->second.serial == serial) {
      erase(uuid);
      return;
    }
  }
}

void WithdrawnDisks::hold(const std::string& uuid, const std::string& owner, Date now,
                          Date until) {
  while (!inOrder_.empty()) {
    auto held = holds_.find(inOrder_.front().first);
    const bool live = held != holds_.end() && held->second.serial == inOrder_.front().second;
    if (live && now < held->second.until) break;
    if (live) erase(inOrder_.front().first);
    inOrder_.pop_front();
  }
  erase(uuid);
  const uint64_t serial = nextSerial_++;
  holds_[uuid] = Hold{owner, until, serial};
  auto& mine = byOwner_[owner];
  mine.emplace_back(uuid, serial);
  inOrder_.emplace_back(uuid, serial);
  // Counting stale entries too errs towards keeping fewer, never more.
  while (mine.size() > perSender_) {
    auto oldest = mine.front();
    mine.pop_front();
    auto held = holds_.find(oldest.first);
    if (held != holds_.end() && held->second.serial == oldest.second) holds_.erase(held);
  }
  while (holds_.size() > limit_) forgetOldestOf(inOrder_);
  // The order of making keeps stale entries only as long as they lead.
  while (!inOrder_.empty()) {
    auto live = holds_.find(inOrder_.front().first);
    if (live != holds_.end() && live->second.serial == inOrder_.front().second) break;
    inOrder_.pop_front();
  }
}

std::string WithdrawnDisks::ownerAt(const std::string& uuid, Date now) {
  auto hold = holds_.find(uuid);
  if (hold == holds_.end()) return std::string();
  if (now >= hold->second.until) {
    erase(uuid);
    return std::string();
  }
  return hold->second.owner;
}

void WithdrawnDisks::release(const std::string& uuid) { erase(uuid); }

}  // namespace quorvel
