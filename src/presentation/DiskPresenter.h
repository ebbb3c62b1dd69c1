#pragma once

#include "events/Disk.h"

namespace quorvel {

// Why a listed disk is being withdrawn: the disk went (the box reported it
// unmounted or gone, it stopped reporting, or it is published anew), or the
// daemon is stopping while the disk is still there.
enum class WithdrawalCause { DISK_GONE, DAEMON_STOPPING };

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
  // whatever they were.
  virtual void publish(const DiskRef& disk) = 0;
  // Takes back what publish showed for the listed record; nothing when it
  // showed nothing.
  virtual void withdraw(const DiskRef& listed, WithdrawalCause cause) = 0;
  // At start: removes what an earlier daemon of this user left behind (it
  // was killed, or the machine lost power).
  virtual void removeLeftovers() {}
  // The teardown's last step: removes what a publication that never entered
  // the list, or a record still listed, has left.
  virtual void removeInterrupted(const DiskRef& disk) { withdraw(disk, WithdrawalCause::DAEMON_STOPPING); }
};

}  // namespace quorvel
