#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "events/Disk.h"
#include "events/SenderTally.h"

namespace quorvel {

// The mounted-disk list: published records in the order of publication,
// with an index by uuid so that a lookup and a removal each take constant
// time, and withdrawing every listed disk takes time in proportion to their
// number. It also counts the listed records of each sender, for the share
// that one host may have.
//
// Not thread-safe: the controller guards it with its list lock.
class MountedDiskList {
 public:
  using const_iterator = std::list<DiskRef>::const_iterator;

  void push_back(DiskRef disk);
  // The first listed record with this uuid, or nullptr.
  DiskRef find(const std::string& uuid) const;
  // Takes this very record out of the list; nothing when it is not listed.
  void erase(const DiskRef& disk);

  // The number of listed records that this sender announced.
  size_t countFrom(const Text& sender) const;
  // The most disks that one sender has listed (0 when none is listed), and
  // the newest listed record of such a sender: what gives way when the list
  // is full and a sender with fewer disks announces one.
  size_t largestCount() const;
  DiskRef newestOfLargestSender() const;

  size_t size() const { return disks_.size(); }
  bool empty() const { return disks_.empty(); }
  const_iterator begin() const { return disks_.begin(); }
  const_iterator end() const { return disks_.end(); }
  std::vector<DiskRef> snapshot() const { return {disks_.begin(), disks_.end()}; }

 private:
  std::list<DiskRef> disks_;
  // The first listed record of each uuid. A uuid is listed once, but should
  // a second record of one be appended, it stays unindexed and takes the
  // first one's place when that leaves.
  std::unordered_map<std::string, std::list<DiskRef>::iterator> byUuid_;
  size_t unindexed_ = 0;  // records with a uuid that byUuid_ does not point at
  // Listed records per sender address (absent counts as ""), in the order
  // listed; no empty ones.
  std::unordered_map<std::string, std::vector<DiskRef>> bySender_;
  // The senders by their number of listed records, for the largest.
  SenderTally sendersByCount_;

  void countOut(const DiskRef& disk);
};

}  // namespace quorvel
