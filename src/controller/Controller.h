#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/Constants.h"
#include "controller/MountedDiskList.h"
#include "controller/RefusalLog.h"
#include "events/Disk.h"
#include "events/Queue.h"
#include "net/ServerDelegate.h"

namespace quorvel {

namespace platform {
class Image;
struct LauncherDetails;
}  // namespace platform

// The process-wide termination mark: false at start, set once by the
// termination sequence on the main thread, never cleared. Read without a
// lock on both threads.
extern std::atomic<bool> gSystemWillTerminate;

// The daemon's disk-event controller.
//
// Intake (serverReceivedDataFromAddress) runs on the main thread: it parses
// each datagram, drops records that are incomplete for their event or that
// could not change the outcome (the last waiting record of the same disk
// equals them), and queues the rest, up to the queue's limit. The
// event-processing thread, started by create(), drains the queue every
// 0.5 s, each turn taking the records that waited when it began, and
// publishes, refreshes and withdraws desktop launchers, at most
// mountedDiskLimit of them listed at once; every 30 s it withdraws disks
// that stopped reporting. Scripts and icon steps always run on the main thread,
// the event-processing thread waiting for them.
//
// Ownership: the controller owns the event queue and the mounted-disk list;
// disk records are shared with them. The event-processing thread holds the
// controller until the process ends.
//
// Locks: the queue lock (inside Queue) and the list lock (listLock_) are
// never held together, and the list lock is never held while a thread waits
// for the main thread, nor across _mountDisk or _unmountDisk.
class Controller : public ServerDelegate, public std::enable_shared_from_this<Controller> {
 public:
  using Clock = std::function<Date()>;
  using SystemVersionQuery = std::function<int32_t()>;

  struct Options {
    Options();
    // The clock of disk ages: a steady one, which neither jumps when the
    // wall clock is set nor advances while the machine is suspended, so a
    // resume does not age every disk at once. Replaceable so that expiry is
    // tested without waiting.
    Clock clock;
    // The period of the queue's drain, the period of the expiry check and
    // the age beyond which a disk expires, in seconds. Tests shorten them.
    double drainInterval = 0.5;
    double expiryCheckInterval = DISK_UPDATE_TIME_CHECKER_INTERVAL;
    double expectedUpdateInterval = DISK_EXPECTED_UPDATE_TIME_INTERVAL;
    // The system-version query behind SnowLeopardAndAbove.
    SystemVersionQuery systemVersion;
    // Tests of intake and of single steps run without the thread.
    bool startEventThread = true;
    // Records that may wait in the event queue at once.
    size_t eventQueueLimit = Queue::DEFAULT_LIMIT;
    // Disks that may be listed, and so launchers on the desktop, at once.
    // Far above what a box with a few USB ports shares, yet it bounds what a
    // sender can put on the desktop and what termination must withdraw.
    size_t mountedDiskLimit = 1024;
  };

  // A new controller with its thread started, or nullptr on failure.
  static std::shared_ptr<Controller> create(Options options = Options());
  ~Controller() override;

  // --- Intake (main thread) ---
  void serverReceivedDataFromAddress(Server& server, const Bytes& data,
                                     const Bytes& address) override;
  bool _isDiskValid(const DiskRef& disk) const;
  bool _isUniqueEvent(const DiskRef& disk) const;
  // True when one more disk may be listed; otherwise logs the refusal (at
  // most once a minute) and answers false.
  bool _canListAnotherDisk();
  // The listed record with the same uuid, or nullptr. Takes the list lock.
  DiskRef _findMountedInternalDisk(const DiskRef& disk) const;

  // A snapshot of the mounted-disk list, in order (takes the list lock).
  std::vector<DiskRef> mountedDisks() const;
  Queue& diskEventQueue() { return diskEventQueue_; }

  // --- Event processing (event-processing thread) ---
  [[noreturn]] void _startDiskEventHandler();
  void _processNextDiskEvent();
  bool _isDiskMounted(const DiskRef& disk) const;
  bool _shouldDiskRemounted(const DiskRef& disk) const;
  void _updateDiskUpdateTime(const DiskRef& disk);
  void unmountAll();
  void _checkUpdateTimesAndUnmountDisksIfNecessary();
  // Run before an expiry check that comes late (the process was stopped, or
  // the thread was busy): lets the main thread read what waits in the
  // sockets, then drains the queue, so that reports that arrived during the
  // pause refresh their disks before the check judges their ages.
  void _catchUpAfterPause();

  // --- Launchers ---
  // The desktop folder joined with the launcher's first-choice name (without
  // its ".desktop"), or none when there is no desktop folder.
  std::optional<std::string> _getAliasPathForDisk(const Disk& disk) const;
  // Publishes: writes the launcher under the first name that is free (or
  // holds this disk's own launcher), records its path with the record and
  // lists the record, whatever the writing achieved.
  void _mountDisk(const DiskRef& disk);
  void _unmountDisk(const DiskRef& disk);
  // Removes the launcher of the disk with this uuid at the path; anything
  // else there stays.
  void _deleteAliasAtPath(const std::string& path, const std::string& uuid);
  bool SnowLeopardAndAbove() const;
  std::optional<std::string> _encodeURLString(const std::string& text) const;
  // Runs a script text, its launcher store with the details given; must be
  // called on the main thread.
  void runApplescript(const std::string& source,
                      const platform::LauncherDetails* details = nullptr);
  // Loads the icon from the first candidate file that gives one; a file
  // refused for what it is is logged and passed over.
  std::unique_ptr<platform::Image> _getImage();
  // Loads the icon anew and keeps it for every publication until the next
  // reload. The daemon calls it each time it reads its configuration. Main
  // thread only.
  void reloadImage();
  // The icon step before the launcher is written (main thread): the PNG
  // copy of the kept icon (loaded at the first call when no reload came
  // before) that the launcher names, or none without an icon.
  std::optional<std::string> _launcherIconPath();
  // The icon step after it (main thread): marks the record's launcher as
  // trusted for the desktops.
  void setImageInMainThread(const DiskRef& disk);

  // Removes the launchers of publications that stored their launcher but
  // never entered the list, and of records still listed. The daemon's last
  // teardown step: after it, no launcher of this controller stays behind.
  void removeInterruptedLaunchers();

  // Removes the launchers that an earlier daemon left on the desktop (it was
  // killed or lost power): every marked "*.desktop" file there. Files
  // without the mark are never touched. Called once at start.
  void removeLeftoverLaunchers();

  Date now() const { return options_.clock(); }

 private:
  explicit Controller(Options options);
  void startEventThread();
  // Writes the launcher under the first usable name; true when it is there.
  bool _storeLauncher(const DiskRef& disk, const std::string& desktop,
                      platform::LauncherDetails& details);

  Options options_;
  mutable std::mutex listLock_;
  MountedDiskList mountedDisks_;  // guarded by listLock_
  // Records in publication, until they enter the list; guarded by
  // listLock_.
  std::set<DiskRef> publishingDisks_;
  Queue diskEventQueue_;
  RefusalLog queueRefusals_;
  RefusalLog listRefusals_;
  // The icon of every publication; main thread only.
  std::unique_ptr<platform::Image> image_;
  bool imageLoaded_ = false;
};

}  // namespace quorvel
