#include "events/SenderTally.h"

namespace quorvel {

void SenderTally::recount(const std::string& sender, size_t from, size_t to) {
  if (from != 0) {
    auto bucket = bySize_.find(from);
    if (bucket != bySize_.end()) {
      bucket->second.erase(sender);
      if (bucket->second.empty()) bySize_.erase(bucket);
    }
  }
  if (to != 0) bySize_[to].insert(sender);
}

}  // namespace quorvel
