#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "controller/Constants.h"
#include "controller/MountedDiskList.h"
#include "controller/RefusalLog.h"
#include "controller/WithdrawnDisks.h"
#include "events/Disk.h"
#include "events/Queue.h"
#include "net/ServerDelegate.h"
#include "presentation/DiskPresenter.h"

namespace quorvel {

class ControllerTestPeer;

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
// 0.5 s, each turn taking the records that waited when it began, and has
// every way of showing a disk that is switched on (DiskPresenter, in the
// order it was given) show and take back the listed disks, at most mountedDiskLimit of them at once; every 30 s it
// withdraws disks that stopped reporting. Scripts and icon steps always run
// on the main thread, the event-processing thread waiting for them.
//
// Ownership: the controller owns the event queue and the mounted-disk list,
// and shares the ways of showing a disk with whoever made them; disk
// records are shared with them all. The event-processing thread holds
// the controller until the process ends.
//
// Locks: the queue lock (inside Queue) and the list lock (listLock_) are
// never held together, and the list lock is never held while a thread waits
// for the main thread, nor across _mountDisk or _unmountDisk.
//
// Tests, benchmarks and fuzz targets reach the private steps through
// ControllerTestPeer.
class Controller : public ServerDelegate, public std::enable_shared_from_this<Controller> {
 public:
  using Clock = std::function<Date()>;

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
    // How many seconds later than its period an expiry check must fire to
    // count as coming after a pause of the process or a busy stretch of the
    // thread, and so to let the sockets be read first. Tests of a pause
    // shorten it with the periods above.
    double expiryCheckLateness = 5.0;
    // Tests of intake and of single steps run without the thread.
    bool startEventThread = true;
    // Records that may wait in the event queue at once.
    size_t eventQueueLimit = Queue::DEFAULT_LIMIT;
    // Disks that may be listed at once, of all senders together (a listed
    // disk has at most one launcher on the desktop). Far above what the
    // boxes of a home share, yet it bounds what the network can put on the
    // desktop and what termination must withdraw; hostShare below bounds
    // each sender.
    size_t mountedDiskLimit = 1024;
    // The ways of showing a disk (the desktop launcher, the sidebar
    // bookmark, the notification), in order; a way that may refuse a disk
    // comes first. One that is switched off still sweeps what an earlier
    // run left.
    struct Presentation {
      std::shared_ptr<DiskPresenter> presenter;
      bool enabled = true;
    };
    std::vector<Presentation> presenters;
    // Disks that one sender address may have listed at once. A box has a
    // few USB ports; with a hub and a few partitions on each disk (every
    // partition is a disk of its own uuid) it still stays far below this,
    // and sixteen hosts at their share fill the list. A host past it cannot
    // keep another host's disks off the desktop.
    size_t hostShare = 64;
    // How long a disk that its box reported unmounted, or reported no disk
    // for, stays that box's: within it, only the address that had it
    // listed may announce the uuid again.
    double ownershipHold = DISK_EXPECTED_UPDATE_TIME_INTERVAL;
    // The shortest time between two lines of one refusal reason.
    double refusalLinePeriod = 60.0;
    // Also log every datagram that intake queues, with its sender.
    bool verbose = false;
    // Called on the event-processing thread after a turn that handled
    // events or withdrew expired disks, with a snapshot of the list and the
    // time on the clock above, outside every lock; the daemon's status file
    // follows the list through it. None: nobody is told.
    std::function<void(const std::vector<DiskRef>&, Date)> mountedDisksChanged;
  };

  // Why intake or processing dropped a datagram or refused a disk: each
  // reason has its own rate-limited line.
  enum class Refusal {
    NO_IPV4_SENDER,  // the socket address is not an IPv4 one
    NOT_READABLE,    // no event at all: an unknown key, bytes beyond ASCII, no parts
    UNKNOWN_EVENT,
    MISSING_FIELD,
    BAD_ADDRESS,     // the ip is no share host (isShareHost)
    FIELD_TOO_LONG,
    QUEUE_FULL,
    LIST_FULL,
    HOST_SHARE,      // the sender has hostShare disks listed
    OTHER_HOST,      // the disk is listed for another sender
    NOT_ON_SENDER,   // a report from the LAN whose ip is not its sender's address
    HELD_FOR_OWNER,  // the disk was withdrawn a moment ago and is another sender's
  };
  static constexpr size_t REFUSAL_COUNT = 12;

  // The longest label and the longest uuid, mac and ip that intake takes.
  // A real volume label has at most 32 characters and an ext4 uuid 36; the
  // bounds keep every launcher within a few kilobytes.
  static constexpr size_t MAXIMUM_LABEL_BYTES = 255;
  static constexpr size_t MAXIMUM_FIELD_BYTES = 253;

  // A new controller, its event-processing thread started unless the
  // options say otherwise (a thread that cannot start is logged).
  static std::shared_ptr<Controller> create(Options options = Options());
  ~Controller() override;

  // Intake (main thread).
  void serverReceivedDataFromAddress(Server& server, const Bytes& data,
                                     const Bytes& address) override;

  // A snapshot of the mounted-disk list, in order (takes the list lock).
  std::vector<DiskRef> mountedDisks() const EXCLUDES(listLock_);
  // Withdraws every listed disk: the termination sequence, on the main
  // thread.
  void unmountAll() EXCLUDES(listLock_);
  // Has every way that is switched on remove what publications that never
  // entered the list, and records still listed, showed. The daemon's last
  // teardown step: after it, nothing of this controller's stays behind.
  void removeInterrupted() EXCLUDES(listLock_);
  // Has every way, switched on or not, remove what an earlier daemon left
  // (it was killed or lost power). Called once at start.
  void removeLeftovers();
  // Writes every refusal count that is still pending, whatever the time:
  // at termination, before its line.
  void writePendingRefusals();

  Date now() const { return options_.clock(); }

 private:
  friend class ControllerTestPeer;

  explicit Controller(Options options);
  void startEventThread();
  static bool isNamed(const Text& name, std::string_view expected);
  static std::unique_ptr<RefusalLog> _makeRefusalLog(Refusal reason, const Options& options);

  // Intake steps (main thread), in ControllerIntake.cpp.
  // Why the parsed record cannot be queued, or none when it is valid.
  std::optional<Refusal> _whyInvalid(const DiskRef& disk) const;
  bool _isUniqueEvent(const DiskRef& disk) const;
  // True when one more disk may be listed, within the list's limit and the
  // share of the disk's sender; otherwise logs the refusal (at most once a
  // minute) and answers false.
  // A disk withdrawn a moment ago that stays another sender's counts as
  // refused too. With the list full, a sender with fewer disks listed than
  // the sender with the most may still list one: room then names that
  // sender's newest disk, which is to give way.
  bool _canListAnotherDisk(const DiskRef& disk, DiskRef* room = nullptr) EXCLUDES(listLock_);
  // Withdraws the listed disk to make room for the newcomer's.
  void _evictDisk(const DiskRef& listed, const DiskRef& newcomer) EXCLUDES(listLock_);
  // True when a report names its sender's own address as the share's host:
  // a host on the LAN speaks only for its own server. A loopback sender is
  // a program on this machine (the kernel drops loopback sources that come
  // from outside) and may name any host.
  static bool _isShareOnSender(const DiskRef& disk);
  // True when the event's sender may speak of its disk: the disk is not
  // listed, or listed for that very sender. Otherwise logs the refusal and
  // answers false. A "no_disk" is judged per listed disk, when it is
  // handled.
  bool _isFromAnnouncingHost(const DiskRef& event) EXCLUDES(listLock_);
  // Intake's look at the list for a report: refuses (and counts) one about
  // a disk that another sender announced, and a new disk past its sender's
  // share or the list's limit, so that such records take no room in the
  // queue. The handling judges again against the list as it is then.
  bool _mayEnterQueue(const DiskRef& disk) EXCLUDES(listLock_);
  void _refuse(Refusal reason, const Text& sender, const std::string& detail = std::string());
  // The listed record with the same uuid, or nullptr. Takes the list lock.
  DiskRef _findMountedInternalDisk(const DiskRef& disk) const EXCLUDES(listLock_);

  // Event processing (event-processing thread).
  // The thread's body; keeps the promise once its run loop exists.
  [[noreturn]] void _startDiskEventHandler(std::promise<void> loopMade);
  void _processNextDiskEvent() EXCLUDES(listLock_);
  // The decision for one event: publish, refresh, publish anew or withdraw.
  void _handleDiskEvent(const DiskRef& event) EXCLUDES(listLock_);
  bool _isDiskMounted(const DiskRef& disk) const EXCLUDES(listLock_);
  bool _shouldDiskRemounted(const DiskRef& disk) const EXCLUDES(listLock_);
  void _updateDiskUpdateTime(const DiskRef& disk) EXCLUDES(listLock_);
  void _checkUpdateTimesAndUnmountDisksIfNecessary() EXCLUDES(listLock_);
  // Run before an expiry check that comes late (the process was stopped, or
  // the thread was busy): lets the main thread read what waits in the
  // sockets, then drains the queue, so that reports that arrived during the
  // pause refresh their disks before the check judges their ages.
  void _catchUpAfterPause() EXCLUDES(listLock_);

  // Publishes: has every way that is switched on show the disk and lists
  // the record, whatever they achieved, except when a way refuses it (the
  // launcher, when no name on the desktop is free): then the disk is not
  // listed, and its next report tries again.
  void _mountDisk(const DiskRef& disk) EXCLUDES(listLock_);
  void _unmountDisk(const DiskRef& disk, RemovalReason reason) EXCLUDES(listLock_);
  // Hands the list to options_.mountedDisksChanged, if there is one.
  void _reportMountedDisks() EXCLUDES(listLock_);

  Options options_;
  // Every way of showing a disk, with its switch.
  std::vector<std::pair<DiskPresenter*, bool>> presenters_;
  mutable Mutex listLock_;
  MountedDiskList mountedDisks_ GUARDED_BY(listLock_);
  WithdrawnDisks withdrawnDisks_ GUARDED_BY(listLock_);
  // Records in publication, until they enter the list.
  std::set<DiskRef> publishingDisks_ GUARDED_BY(listLock_);
  Queue diskEventQueue_;
  std::array<std::unique_ptr<RefusalLog>, REFUSAL_COUNT> refusals_;
};

}  // namespace quorvel
