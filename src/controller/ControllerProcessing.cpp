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
#include "controller/Controller.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "controller/Constants.h"
#include "events/EventParser.h"
#include "log/Logger.h"
#include "platform/RunLoop.h"

namespace quorvel {

namespace {

// Seconds between two drains of the event queue.
constexpr double DISK_EVENT_DRAIN_INTERVAL = 0.5;
// The longest one turn of the event-processing thread's run loop waits.
constexpr double EVENT_THREAD_TURN_LIMIT = 43200.0;

// Equality as text where an absent value on either side never matches.
bool sameText(const Text& a, const Text& b) { return a.has_value() && b.has_value() && *a == *b; }

bool isNamed(const Text& name, std::string_view expected) {
  return name.has_value() && *name == expected;
}

// "%lf": fixed notation with six decimals, however large the value.
std::string formatSeconds(double seconds) {
  int length = std::snprintf(nullptr, 0, "%lf", seconds);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%lf", seconds);
  text.resize(static_cast<size_t>(length));
  return text;
}

// One event of the drain. Texts from the network are concatenated into the
// log lines, never used as a format.
void handleDiskEvent(Controller& controller, const DiskRef& event) {
  const Text& name = event->eventName();
  if (isNamed(name, EVENT_DISK_MOUNTED) || isNamed(name, EVENT_DISK_STATUS)) {
    if (!controller._isDiskMounted(event)) {
      if (isNamed(name, EVENT_DISK_STATUS)) {
        Logger::logMessage("Disk " + describe(event->label()) +
                               " is being mounted because it was already mounted on the device "
                               "as stated in disk_status message",
                           LOG_TYPE_INFORMATION);
      }
      controller._mountDisk(event);
    } else if (controller._shouldDiskRemounted(event)) {
      controller._unmountDisk(event);
      controller._mountDisk(event);
    } else {
      controller._updateDiskUpdateTime(event);
    }
  } else if (isNamed(name, EVENT_DISK_UNMOUNTED)) {
    if (controller._isDiskMounted(event)) controller._unmountDisk(event);
  } else if (isNamed(name, EVENT_NO_DISK)) {
    for (const DiskRef& listed : controller.mountedDisks()) {
      if (!sameText(listed->macAddress(), event->macAddress())) continue;
      Logger::logMessage("Disk " + describe(listed->label()) +
                             " is being unmounted because it was already unmounted on the device "
                             "as stated in no_disk message",
                         LOG_TYPE_INFORMATION);
      controller._unmountDisk(listed);
    }
  }
}

}  // namespace

void Controller::startEventThread() {
  try {
    // The thread holds the controller for as long as the process lives.
    std::thread([self = shared_from_this()] { self->_startDiskEventHandler(); }).detach();
  } catch (const std::system_error& error) {
    Logger::logMessage(std::string("Could not start the event-processing thread: ") + error.what(),
                       LOG_TYPE_ERROR);
  }
}

void Controller::_startDiskEventHandler() {
  std::unique_ptr<platform::RunLoop> loop = platform::RunLoop::createForCurrentThread();
  std::shared_ptr<Controller> self = shared_from_this();
  std::unique_ptr<platform::RunLoopSource> drainTimer =
      loop->addRepeatingTimer(DISK_EVENT_DRAIN_INTERVAL, [self] { self->_processNextDiskEvent(); });
  std::unique_ptr<platform::RunLoopSource> expiryTimer =
      loop->addRepeatingTimer(DISK_UPDATE_TIME_CHECKER_INTERVAL,
                              [self] { self->_checkUpdateTimesAndUnmountDisksIfNecessary(); });
  // Whatever a turn makes is freed by the scopes of the callbacks it ran.
  for (;;) loop->runTurn(EVENT_THREAD_TURN_LIMIT);
}

void Controller::_processNextDiskEvent() {
  // Events still queued at termination are dropped with the process.
  if (gSystemWillTerminate.load()) return;
  // Events that intake appends meanwhile are handled in this same drain.
  while (diskEventQueue_.count() != 0) {
    DiskRef event = diskEventQueue_.dequeue();
    if (!event) break;
    handleDiskEvent(*this, event);
  }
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
  for (const DiskRef& listed : mountedDisks()) _unmountDisk(listed);
}

void Controller::_checkUpdateTimesAndUnmountDisksIfNecessary() {
  {
    std::lock_guard<std::mutex> guard(listLock_);
    if (mountedDisks_.empty()) return;
  }
  // Records stay referenced here until withdrawn, even if the list lets go
  // of them in between.
  std::vector<DiskRef> expired;
  const Date checkTime = now();
  {
    std::lock_guard<std::mutex> guard(listLock_);
    for (const DiskRef& listed : mountedDisks_) {
      std::optional<Date> lastUpdate = listed->lastUpdateTime();
      if (!lastUpdate) continue;
      // Negative when the clock was set back: such a disk stays.
      double age = std::chrono::duration<double>(checkTime - *lastUpdate).count();
      if (age > DISK_EXPECTED_UPDATE_TIME_INTERVAL) {
        expired.push_back(listed);
        Logger::logMessage("Disk " + describe(listed->label()) + " has not been updated in " +
                               formatSeconds(age) + " seconds, so it is assumed to be unmounted!",
                           LOG_TYPE_INFORMATION);
      }
    }
  }
  // Withdrawal may wait for the main thread, so it runs with the lock free.
  for (const DiskRef& disk : expired) _unmountDisk(disk);
}

}  // namespace quorvel
