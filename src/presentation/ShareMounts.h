#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "presentation/DiskPresenter.h"

namespace quorvel {

// The disk's share as a mount of the desktop's own (gvfs): while the disk is
// listed it can be mounted, so that the sidebar bookmark, the file
// choosers and the launcher all reach its files with no question; when the
// disk goes, every gvfs mount of its share goes too, whoever made it (a
// click on the launcher mounts it through quorvel-open), without force.
//
// Mounting on arrival is the user's choice (MountShares): it connects to a
// LAN host nobody asked for. It is one bounded try per announcement,
// anonymous first, then as the guest, and never a dialog; a share that
// wants a password stays unmounted with one log line. A share the user
// ejects stays ejected until the disk is announced anew.
//
// Nothing here blocks the caller: publish and withdraw only queue a job.
// Jobs run on worker threads of their own, in parallel across shares and
// one after the other for the same share, so a withdrawal's unmount never
// overtakes the mount it undoes. A withdrawal cancels a mount of its share
// that still runs or waits.
//
// Threads: publish and withdraw from any thread; finish from the main
// thread at the end of the teardown. Ownership: the jobs keep copies of the
// host and share, never a record.
class ShareMounts : public DiskPresenter {
 public:
  struct Options {
    // Mount each published disk's share (MountShares).
    bool mountOnArrival = false;
    // The guest password of the last way to mount (GuestPassword).
    std::string guestPassword = "guest";
    // The bound of one mount, and of one unmount.
    std::chrono::milliseconds mountBound = std::chrono::seconds(15);
    std::chrono::milliseconds unmountBound = std::chrono::seconds(5);
  };

  explicit ShareMounts(Options options);
  ~ShareMounts() override;
  ShareMounts(const ShareMounts&) = delete;
  ShareMounts& operator=(const ShareMounts&) = delete;

  bool publish(const DiskRef& disk) override;
  void withdraw(const DiskRef& listed, RemovalReason reason) override;
  // Shares of a killed daemon's disks are not known: nothing to sweep.
  void removeLeftovers() override {}

  // Takes no new job, drops the mounts not yet begun, cancels those that
  // run, and waits (at most for the bound) until every unmount has run.
  // True when all of them ended in time.
  bool finish(std::chrono::milliseconds bound);

  // For tests: waits until no job is queued or running.
  bool waitUntilIdle(std::chrono::milliseconds bound);

  // At most this many jobs run at once.
  static constexpr size_t MAXIMUM_WORKERS = 64;

 private:
  struct State;
  // Shared with the workers, so that one still stuck in a call past the
  // teardown's bound keeps what it uses.
  std::shared_ptr<State> state_;
};

}  // namespace quorvel
