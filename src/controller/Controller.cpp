#include "controller/Controller.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "controller/Constants.h"
#include "events/EventVocabulary.h"
#include "log/LogText.h"
#include "log/Logger.h"
#include "platform/FreeMemory.h"
#include "platform/RunLoop.h"

namespace quorvel {

// Creation and the lookup in the mounted-disk list, on either thread, under
// the list lock. Intake is in ControllerIntake.cpp.

std::atomic<bool> gSystemWillTerminate{false};

namespace {

// Withdrawn disks held for their owners at once, of all hosts together:
// about 2 MB at most.
constexpr size_t WITHDRAWN_DISK_LIMIT = 16384;

}  // namespace

Controller::Options::Options() : clock([] { return std::chrono::steady_clock::now(); }) {}

Controller::Controller(Options options)
    : options_(std::move(options)),
      // A host holds no more withdrawn disks than it may have listed.
      withdrawnDisks_(options_.hostShare, WITHDRAWN_DISK_LIMIT),
      diskEventQueue_(options_.eventQueueLimit) {
  for (size_t i = 0; i < REFUSAL_COUNT; ++i) {
    auto reason = static_cast<Refusal>(i);
    refusals_[i] = _makeRefusalLog(reason, options_);
  }
  for (const Options::Presentation& way : options_.presenters) {
    if (way.presenter) presenters_.emplace_back(way.presenter.get(), way.enabled);
  }
}

Controller::~Controller() = default;

bool Controller::isNamed(const Text& name, std::string_view expected) {
  return name.has_value() && *name == expected;
}

std::shared_ptr<Controller> Controller::create(Options options) {
  std::shared_ptr<Controller> controller(new Controller(std::move(options)));
  // The list and the queue exist (members); now the thread, which holds the
  // controller for the rest of the process.
  if (controller->options_.startEventThread) controller->startEventThread();
  return controller;
}

DiskRef Controller::_findMountedInternalDisk(const DiskRef& disk) const {
  if (!disk || !disk->uuid()) return nullptr;
  MutexLock guard(listLock_);
  return mountedDisks_.find(*disk->uuid());
}

std::vector<DiskRef> Controller::mountedDisks() const {
  MutexLock guard(listLock_);
  return mountedDisks_.snapshot();
}

// ---------------------------------------------------------------------------
// Event processing: the event-processing thread with its run loop and two
// timers, the drain that decides for each queued event whether a disk is
// published, refreshed, published anew or withdrawn, the withdrawal of every
// disk at termination, and the expiry of disks that stopped reporting.
//
// The drain and the expiry check run only on the event-processing thread,
// and since both are timers of that one thread they never overlap. unmountAll
// runs on the main thread at termination. The list lock is taken only for
// lookups and snapshots, never across _mountDisk or _unmountDisk: those may
// wait for the main thread, and the main thread must stay free to withdraw
// everything meanwhile.

namespace {

// The longest one turn of the event-processing thread's run loop waits.
constexpr double EVENT_THREAD_TURN_LIMIT = 43200.0;
// The longest the check waits for the main thread to read what waits in
// the sockets: a flood must not hold the event-processing thread.
constexpr double MAIN_THREAD_CATCH_UP_LIMIT = 5.0;

// Every way of showing a disk holds back its file writes while one lives,
// and makes them once at its end, for all the disks of the batch; the log
// lines of the batch are written together too.
class PresenterBatch {
 public:
  explicit PresenterBatch(const std::vector<std::pair<DiskPresenter*, bool>>& presenters)
      : presenters_(presenters) {
    for (const auto& [way, enabled] : presenters_) way->beginBatch();
  }
  ~PresenterBatch() {
    for (const auto& [way, enabled] : presenters_) way->endBatch();
    platform::releaseFreeMemory();
  }
  PresenterBatch(const PresenterBatch&) = delete;
  PresenterBatch& operator=(const PresenterBatch&) = delete;

 private:
  const std::vector<std::pair<DiskPresenter*, bool>>& presenters_;
  Logger::Batch lines_;
};

// Equality as text where an absent value on either side never matches.
bool sameText(const Text& a, const Text& b) { return a.has_value() && b.has_value() && *a == *b; }

// "%lf": fixed notation with six decimals, however large the value.
std::string formatSeconds(double seconds) {
  int length = std::snprintf(nullptr, 0, "%lf", seconds);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%lf", seconds);
  text.resize(static_cast<size_t>(length));
  return text;
}

}  // namespace

// One event of the drain. Texts from the network are concatenated into the
// log lines, never used as a format.
void Controller::_handleDiskEvent(const DiskRef& event) {
  const Text& name = event->eventName();
  if (isNamed(name, EVENT_DISK_MOUNTED) || isNamed(name, EVENT_DISK_STATUS)) {
    if (!_isDiskMounted(event)) {
      DiskRef room;
      if (!_canListAnotherDisk(event, &room)) return;
      if (room) _evictDisk(room, event);
      if (isNamed(name, EVENT_DISK_STATUS)) {
        Logger::logMessage("Disk " + describe(event->label()) +
                               " is being mounted because it was already mounted on the device "
                               "as stated in disk_status message",
                           LOG_TYPE_INFORMATION);
      }
      _mountDisk(event);
    } else if (!_isFromAnnouncingHost(event)) {
      return;
    } else if (_shouldDiskRemounted(event)) {
      _unmountDisk(event, RemovalReason::REPUBLISHED);
      _mountDisk(event);
    } else {
      _updateDiskUpdateTime(event);
    }
  } else if (isNamed(name, EVENT_DISK_UNMOUNTED)) {
    if (_isDiskMounted(event) && _isFromAnnouncingHost(event)) {
      _unmountDisk(event, RemovalReason::UNMOUNTED);
    }
  } else if (isNamed(name, EVENT_NO_DISK)) {
    // Only the disks that this sender announced: the mac travels in every
    // report, so it proves nothing about who sends it.
    PresenterBatch batch(presenters_);
    for (const DiskRef& listed : mountedDisks()) {
      if (!sameText(listed->macAddress(), event->macAddress())) continue;
      if (listed->senderAddress() != event->senderAddress()) {
        _refuse(Refusal::OTHER_HOST, event->senderAddress(), describe(listed->senderAddress()));
        continue;
      }
      Logger::logMessage("Disk " + describe(listed->label()) +
                             " is being unmounted because it was already unmounted on the device "
                             "as stated in no_disk message",
                         LOG_TYPE_INFORMATION);
      _unmountDisk(listed, RemovalReason::NO_DISK);
    }
  }
}

void Controller::startEventThread() {
  // The thread's run loop takes descriptors of its own. It is made before
  // create() returns, and so before the daemon opens its sockets: made
  // later, a descriptor limit that the sockets used up would end the
  // process there.
  std::promise<void> loopMade;
  std::future<void> made = loopMade.get_future();
  try {
    // The thread holds the controller for as long as the process lives.
    std::thread([self = shared_from_this(), loopMade = std::move(loopMade)]() mutable {
      self->_startDiskEventHandler(std::move(loopMade));
    }).detach();
  } catch (const std::system_error& error) {
    Logger::logMessage(std::string("Could not start the event-processing thread: ") + error.what(),
                       LOG_TYPE_ERROR);
    return;
  }
  made.wait();
}

void Controller::_startDiskEventHandler(std::promise<void> loopMade) {
  std::unique_ptr<platform::RunLoop> loop = platform::RunLoop::createForCurrentThread();
  std::shared_ptr<Controller> self = shared_from_this();
  std::unique_ptr<platform::RunLoopSource> drainTimer =
      loop->addRepeatingTimer(options_.drainInterval, [self] { self->_processNextDiskEvent(); });
  // Lateness is measured on the real steady clock, whatever clock the ages
  // are taken from: it is about when the timer ran.
  const double period = options_.expiryCheckInterval;
  const double lateness = options_.expiryCheckLateness;
  std::unique_ptr<platform::RunLoopSource> expiryTimer = loop->addRepeatingTimer(
      period, [self, period, lateness, last = std::chrono::steady_clock::now()]() mutable {
        const auto fired = std::chrono::steady_clock::now();
        const double since = std::chrono::duration<double>(fired - last).count();
        last = fired;
        if (since > period + lateness) self->_catchUpAfterPause();
        self->_checkUpdateTimesAndUnmountDisksIfNecessary();
      });
  loopMade.set_value();
  // Whatever a turn makes is freed by the scopes of the callbacks it ran.
  for (;;) loop->runTurn(EVENT_THREAD_TURN_LIMIT);
}

void Controller::_processNextDiskEvent() {
  // Events still queued at termination are dropped with the process.
  if (gSystemWillTerminate.load()) return;
  // Refusal counts that wait for their next line get it once their period
  // is over, even when no refusal follows.
  const Date time = now();
  for (const auto& refusals : refusals_) refusals->writeIfDue(time);
  // One turn takes only the events that waited when it began. Events that
  // intake appends meanwhile wait for the next turn, so that a sender who
  // never stops cannot keep this turn going and starve the expiry check.
  bool handled = false;
  std::optional<PresenterBatch> batch;
  for (uint64_t waiting = diskEventQueue_.count(); waiting != 0; --waiting) {
    if (!batch) batch.emplace(presenters_);
    DiskRef event = diskEventQueue_.dequeue();
    if (!event) break;
    _handleDiskEvent(event);
    handled = true;
  }
  batch.reset();
  if (handled) _reportMountedDisks();
}

void Controller::_reportMountedDisks() {
  if (options_.mountedDisksChanged) options_.mountedDisksChanged(mountedDisks(), now());
}

bool Controller::_isDiskMounted(const DiskRef& disk) const {
  return _findMountedInternalDisk(disk) != nullptr;
}

bool Controller::_shouldDiskRemounted(const DiskRef& disk) const {
  DiskRef listed = _findMountedInternalDisk(disk);
  if (!listed) return false;
  return !sameText(listed->ipAddress(), disk->ipAddress()) ||
         !sameText(listed->label(), disk->label()) ||
         !sameText(listed->macAddress(), disk->macAddress());
}

void Controller::_updateDiskUpdateTime(const DiskRef& disk) {
  // Only the stamp of the listed record changes; the event's texts are not
  // copied into it.
  if (DiskRef listed = _findMountedInternalDisk(disk)) listed->setLastUpdateTime(now());
}

void Controller::unmountAll() {
  PresenterBatch batch(presenters_);
  for (const DiskRef& listed : mountedDisks()) _unmountDisk(listed, RemovalReason::DAEMON_STOPPED);
}

void Controller::_catchUpAfterPause() {
  // The main thread reads a batch of datagrams per socket and turn; the wait ends
  // once no socket has anything left, or at the limit.
  (void)platform::RunLoop::waitForMainThreadInput(MAIN_THREAD_CATCH_UP_LIMIT);
  _processNextDiskEvent();
}

void Controller::_checkUpdateTimesAndUnmountDisksIfNecessary() {
  {
    MutexLock guard(listLock_);
    if (mountedDisks_.empty()) return;
  }
  // The lines of every expired disk are written together.
  Logger::Batch lines;
  // Records stay referenced here until withdrawn, even if the list lets go
  // of them in between.
  std::vector<DiskRef> expired;
  const Date checkTime = now();
  {
    MutexLock guard(listLock_);
    for (const DiskRef& listed : mountedDisks_) {
      std::optional<Date> lastUpdate = listed->lastUpdateTime();
      if (!lastUpdate) continue;
      // Negative when the clock was set back: such a disk stays.
      double age = std::chrono::duration<double>(checkTime - *lastUpdate).count();
      if (age > options_.expectedUpdateInterval) {
        expired.push_back(listed);
        Logger::logMessage("Disk " + describe(listed->label()) + " has not been updated in " +
                               formatSeconds(age) + " seconds, so it is assumed to be unmounted!",
                           LOG_TYPE_INFORMATION);
      }
    }
  }
  // Withdrawal may wait for the main thread, so it runs with the lock free.
  {
    PresenterBatch batch(presenters_);
    for (const DiskRef& disk : expired) _unmountDisk(disk, RemovalReason::EXPIRED);
  }
  if (!expired.empty()) _reportMountedDisks();
}

// ---------------------------------------------------------------------------
// Publication and withdrawal as far as the list is concerned: what each way
// shows is its own. The list lock is held only for the
// list's own changes, never while the publisher waits for the main thread.

void Controller::_mountDisk(const DiskRef& disk) {
  if (!disk) return;
  {
    MutexLock guard(listLock_);
    publishingDisks_.insert(disk);
  }
  // A way that refuses the disk (the launcher, when no name on the desktop
  // is free) keeps it from being listed, and the ways after it are not
  // asked: its next report tries again.
  bool listed = true;
  for (const auto& [way, enabled] : presenters_) {
    if (enabled && !way->publish(disk)) {
      listed = false;
      break;
    }
  }

  disk->setLastUpdateTime(now());
  MutexLock guard(listLock_);
  if (listed) {
    mountedDisks_.push_back(disk);
    if (disk->uuid()) withdrawnDisks_.release(*disk->uuid());
  }
  publishingDisks_.erase(disk);
}

void Controller::_unmountDisk(const DiskRef& disk, RemovalReason reason) {
  DiskRef listed = _findMountedInternalDisk(disk);
  if (!listed) return;
  // Each way takes back what it showed for the listed record, whatever
  // label a new event reports.
  for (const auto& [way, enabled] : presenters_) {
    if (enabled) way->withdraw(listed, reason);
  }

  MutexLock guard(listLock_);
  mountedDisks_.erase(listed);
  // The box said the disk went: for a while it stays the box's, so that
  // nobody else's report takes its place in between.
  if ((reason == RemovalReason::UNMOUNTED || reason == RemovalReason::NO_DISK) &&
      listed->uuid() && listed->senderAddress()) {
    const Date time = now();
    withdrawnDisks_.hold(*listed->uuid(), *listed->senderAddress(), time,
                         time + std::chrono::duration_cast<Date::duration>(
                                    std::chrono::duration<double>(options_.ownershipHold)));
  }
}

// A publication that has stored its launcher and waits for the main thread
// (for its trust step) when termination begins never gets that turn, so its
// record never enters the list and unmountAll never sees it: what its ways
// showed would outlive the daemon. The same holds for a publication that entered
// the list after the last unmountAll. This sweep, the daemon's last teardown
// step on the main thread, removes both kinds directly.
void Controller::removeInterrupted() {
  // Once termination has begun, what a publication on the event-processing
  // thread stored from now on would outlive the sweep; a store under way is
  // done when this returns.
  if (gSystemWillTerminate.load()) {
    for (const auto& [way, enabled] : presenters_) way->stopPublishing();
  }
  std::vector<DiskRef> disks;
  {
    MutexLock guard(listLock_);
    disks.assign(publishingDisks_.begin(), publishingDisks_.end());
    std::vector<DiskRef> listed = mountedDisks_.snapshot();
    disks.insert(disks.end(), listed.begin(), listed.end());
  }
  PresenterBatch batch(presenters_);
  for (const DiskRef& disk : disks) {
    for (const auto& [way, enabled] : presenters_) {
      if (enabled) way->removeInterrupted(disk);
    }
  }
}

void Controller::removeLeftovers() {
  for (const auto& [way, enabled] : presenters_) way->removeLeftovers();
}

}  // namespace quorvel
