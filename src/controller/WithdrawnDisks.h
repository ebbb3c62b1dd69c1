#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

#include "events/Disk.h"

namespace quorvel {

// The disks that their box reported unmounted (or reported no disk for) a
// moment ago, each still its owner's: for a while after the withdrawal the
// uuid may be announced again only from the address that had it listed, so
// that another host cannot slip its own server in under a disk that its box
// unplugged for a moment or reported gone.
//
// Bounded: a host keeps at most perSender holds (its oldest go first), and
// all hosts together at most limit; an expired hold is forgotten when it is
// met. One host's churn of its own disks never ends another host's hold
// early, as long as fewer than limit hosts churn.
//
// Not thread-safe: the controller guards it with its list lock.
class WithdrawnDisks {
 public:
  WithdrawnDisks(size_t perSender, size_t limit) : perSender_(perSender), limit_(limit) {}

  // The disk with this uuid stays the owner's from now until the given
  // time. Every hold lasts equally long, so the order of making is that of
  // ending, and the holds that ended are forgotten here.
  void hold(const std::string& uuid, const std::string& owner, Date now, Date until);
  // The owner of a hold on the uuid that lasts beyond now; "" when none.
  std::string ownerAt(const std::string& uuid, Date now);
  // The disk is listed again: its hold has done its work.
  void release(const std::string& uuid);

  size_t size() const { return holds_.size(); }

 private:
  struct Hold {
    std::string owner;
    Date until;
    uint64_t serial;
  };
  void forgetOldestOf(std::deque<std::pair<std::string, uint64_t>>& holds);
  void erase(const std::string& uuid);

  const size_t perSender_;
  const size_t limit_;
  uint64_t nextSerial_ = 0;
  std::unordered_map<std::string, Hold> holds_;
  // Each owner's holds, oldest first, as (uuid, serial): an entry whose
  // serial no longer matches its uuid's hold is stale and skipped.
  std::unordered_map<std::string, std::deque<std::pair<std::string, uint64_t>>> byOwner_;
  // Every hold in the order made, for the limit across hosts.
  std::deque<std::pair<std::string, uint64_t>> inOrder_;
};

}  // namespace quorvel
