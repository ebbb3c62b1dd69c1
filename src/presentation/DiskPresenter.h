#pragma once

#include "events/Disk.h"

namespace quorvel {

// Why a disk's way of showing it goes, for the log lines and for the ways
// that say it to the user.
enum class RemovalReason {
  UNMOUNTED,       // the box reported the disk unmounted
  NO_DISK,         // the box reported no disk
  EXPIRED,         // the box stopped reporting the disk
  REPUBLISHED,     // the disk is published anew (a new address, label or MAC)
  DAEMON_STOPPED,  // termination
  EARLIER_RUN,     // left by a daemon that was killed or lost power
  EVICTED,         // the list was full, and a host with fewer disks needed room
};

// One way of showing a listed disk where the user looks: a launcher on the
// desktop, a bookmark in the file managers' sidebars, a notification. The
// controller calls every way it was given, in its order, without knowing
// which is which.
//
// Threads: publish and withdraw run on the event-processing thread, and
// withdraw also on the main thread at termination; the sweeps run on the
// main thread, at start and at the end of the teardown. An implementation
// takes no lock of the controller's and may wait for the main thread only
// where the launcher's trust step needs it.
//
// Ownership: disk records are the caller's; a way keeps what it needs to
// undo its own work, never the record itself.
class DiskPresenter {
 public:
  virtual ~DiskPresenter() = default;

  // Shows the disk. Failures are this way's own to log; the disk is listed
  // whatever they were, unless the way answers false: then the disk is not
  // to be listed (the launcher, when no name on the desktop is free), and
  // the ways after it are not asked. A way that can refuse comes first.
  virtual bool publish(const DiskRef& disk) = 0;
  // Takes back what publish showed for the listed record; nothing when it
  // showed nothing.
  virtual void withdraw(const DiskRef& listed, RemovalReason reason) = 0;
  // At start: removes what an earlier daemon of this user left behind (it
  // was killed, or the machine lost power).
  virtual void removeLeftovers() {}
  // The teardown's last step: removes what a publication that never entered
  // the list, or a record still listed, has left.
  virtual void removeInterrupted(const DiskRef& disk) {
    withdraw(disk, RemovalReason::DAEMON_STOPPED);
  }
  // Around the publications and withdrawals of a drain turn, an expiry
  // check, termination and the teardown's sweep: a way may hold back its
  // file writes until endBatch and make them once, for every disk of the
  // batch together. Called on the thread of that work; pairs nest.
  virtual void beginBatch() {}
  virtual void endBatch() {}
  // Termination has begun (main thread, before the teardown's sweep): a way
  // whose publication writes on another thread stops writing, after what
  // is under way, so that nothing follows the sweep.
  virtual void stopPublishing() {}
};

}  // namespace quorvel
