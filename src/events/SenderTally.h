#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <unordered_set>

namespace quorvel {

// The senders by how many records each has (waiting in the queue, or
// listed), so that the sender with the most is found at once: the one who
// gives way when a full queue or list must make room for a sender with
// fewer. A sender with none is not kept.
//
// Not thread-safe: its owner's lock guards it.
class SenderTally {
 public:
  // The sender's count went from `from` to `to`.
  void recount(const std::string& sender, size_t from, size_t to);
  // The most that one sender has, 0 when none has any.
  size_t largest() const { return bySize_.empty() ? 0 : bySize_.rbegin()->first; }
  // A sender with the most; nullptr when none has any.
  const std::string* aLargest() const {
    return bySize_.empty() ? nullptr : &*bySize_.rbegin()->second.begin();
  }

 private:
  std::map<size_t, std::unordered_set<std::string>> bySize_;
};

}  // namespace quorvel
