#include "controller/MountedDiskList.h"

#include <algorithm>
#include <utility>

namespace quorvel {

size_t MountedDiskList::countFrom(const Text& sender) const {
  auto entry = bySender_.find(sender.value_or(std::string()));
  return entry == bySender_.end() ? 0 : entry->second.size();
}

size_t MountedDiskList::largestCount() const { return sendersByCount_.largest(); }

DiskRef MountedDiskList::newestOfLargestSender() const {
  const std::string* sender = sendersByCount_.aLargest();
  if (sender == nullptr) return nullptr;
  auto entry = bySender_.find(*sender);
  return entry == bySender_.end() || entry->second.empty() ? nullptr : entry->second.back();
}

void MountedDiskList::countOut(const DiskRef& disk) {
  const std::string sender = disk->senderAddress().value_or(std::string());
  auto entry = bySender_.find(sender);
  if (entry == bySender_.end()) return;
  std::vector<DiskRef>& mine = entry->second;
  // A sender has at most its share listed: a short search.
  auto at = std::find(mine.begin(), mine.end(), disk);
  if (at == mine.end()) return;
  mine.erase(at);
  sendersByCount_.recount(sender, mine.size() + 1, mine.size());
  if (mine.empty()) bySender_.erase(entry);
}

void MountedDiskList::push_back(DiskRef disk) {
  {
    const std::string sender = disk->senderAddress().value_or(std::string());
    std::vector<DiskRef>& mine = bySender_[sender];
    mine.push_back(disk);
    sendersByCount_.recount(sender, mine.size() - 1, mine.size());
  }
  disks_.push_back(std::move(disk));
  const Text& uuid = disks_.back()->uuid();
  if (!uuid) return;
  if (!byUuid_.try_emplace(*uuid, std::prev(disks_.end())).second) ++unindexed_;
}

DiskRef MountedDiskList::find(const std::string& uuid) const {
  auto entry = byUuid_.find(uuid);
  return entry == byUuid_.end() ? nullptr : *entry->second;
}

void MountedDiskList::erase(const DiskRef& disk) {
  if (!disk) return;
  const Text uuid = disk->uuid();
  if (uuid) {
    auto entry = byUuid_.find(*uuid);
    if (entry != byUuid_.end() && *entry->second == disk) {
      countOut(disk);
      auto next = disks_.erase(entry->second);
      byUuid_.erase(entry);
      if (unindexed_ != 0) {
        // A later record of the same uuid becomes the first.
        auto later = std::find_if(next, disks_.end(),
                                  [&](const DiskRef& listed) { return listed->uuid() == uuid; });
        if (later != disks_.end()) {
          byUuid_.emplace(*uuid, later);
          --unindexed_;
        }
      }
      return;
    }
  }
  // Not the indexed record of its uuid (or no uuid at all): search for it.
  auto listed = std::find(disks_.begin(), disks_.end(), disk);
  if (listed == disks_.end()) return;
  if (uuid) --unindexed_;
  countOut(disk);
  disks_.erase(listed);
}

}  // namespace quorvel
