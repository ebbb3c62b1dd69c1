#include "controller/Controller.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "controller/Constants.h"
#include "events/EventParser.h"
#include "launchers/DirectoryFinder.h"
#include "launchers/LauncherScripts.h"
#include "log/Logger.h"
#include "platform/CustomIcon.h"
#include "platform/FileManager.h"
#include "platform/Image.h"
#include "platform/PercentEncoding.h"
#include "platform/RunLoop.h"
#include "platform/ScriptRuntime.h"
#include "platform/SystemLog.h"
#include "platform/SystemVersion.h"

namespace quorvel {

// Creation, intake and the lookup in the mounted-disk list. Intake runs on
// the main thread; the lookup on either thread, under the list lock.

std::atomic<bool> gSystemWillTerminate{false};

Controller::Options::Options()
    : clock([] { return std::chrono::system_clock::now(); }),
      systemVersion(&platform::systemVersion) {}

Controller::Controller(Options options)
    : options_(std::move(options)),
      diskEventQueue_(options_.eventQueueLimit),
      queueRefusals_("Disk event dropped: " + std::to_string(options_.eventQueueLimit) +
                     " events wait in the event queue, its limit"),
      listRefusals_("Disk not published: " + std::to_string(options_.mountedDiskLimit) +
                    " disks are listed, the limit") {}

Controller::~Controller() = default;

std::shared_ptr<Controller> Controller::create(Options options) {
  std::shared_ptr<Controller> controller(new Controller(std::move(options)));
  // The list and the queue exist (members); now the thread, which holds the
  // controller for the rest of the process.
  if (controller->options_.startEventThread) controller->startEventThread();
  return controller;
}

void Controller::serverReceivedDataFromAddress(Server& /*server*/, const Bytes& data,
                                               const Bytes& /*address*/) {
  if (gSystemWillTerminate.load()) return;
  DiskRef disk = EventParser::parse(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (!_isDiskValid(disk)) return;
  if (!_isUniqueEvent(disk)) return;
  // Past the limit the new record goes; those waiting all stay.
  if (!diskEventQueue_.enqueue(std::move(disk))) queueRefusals_.refuse(now());
}

bool Controller::_isDiskValid(const DiskRef& disk) const {
  if (!disk || !disk->eventName()) return false;
  const std::string& name = *disk->eventName();
  if (name == EVENT_DISK_MOUNTED || name == EVENT_DISK_STATUS) {
    return disk->uuid() && disk->macAddress() && disk->ipAddress() && disk->label();
  }
  if (name == EVENT_DISK_UNMOUNTED) return disk->macAddress() && disk->uuid();
  if (name == EVENT_NO_DISK) return disk->macAddress().has_value();
  return false;
}

bool Controller::_isUniqueEvent(const DiskRef& disk) const {
  // Only the last waiting record of the same disk decides: an equal record
  // earlier in the queue may have been overtaken by a different one (a disk
  // unplugged and plugged in again), and the new record must then stay.
  // Asked of the waiting record, with the new one as argument.
  DiskRef waiting = diskEventQueue_.lastConcerning(*disk);
  return !waiting || !waiting->isEqual(*disk);
}

bool Controller::_canListAnotherDisk() {
  {
    std::lock_guard<std::mutex> guard(listLock_);
    if (mountedDisks_.size() < options_.mountedDiskLimit) return true;
  }
  listRefusals_.refuse(now());
  return false;
}

DiskRef Controller::_findMountedInternalDisk(const DiskRef& disk) const {
  if (!disk || !disk->uuid()) return nullptr;
  std::lock_guard<std::mutex> guard(listLock_);
  return mountedDisks_.find(*disk->uuid());
}

std::vector<DiskRef> Controller::mountedDisks() const {
  std::lock_guard<std::mutex> guard(listLock_);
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
      if (!controller._canListAnotherDisk()) return;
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
  // One turn takes only the events that waited when it began. Events that
  // intake appends meanwhile wait for the next turn, so that a sender who
  // never stops cannot keep this turn going and starve the expiry check.
  for (uint64_t waiting = diskEventQueue_.count(); waiting != 0; --waiting) {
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

// ---------------------------------------------------------------------------
// The controller's launcher operations: where a disk's launcher lies on the
// desktop, publishing it (script, icon, list entry), withdrawing it, and the
// last sweep of the teardown.
//
// Publication and withdrawal run on the event-processing thread (withdrawal
// also on the main thread at termination); script runs and icon steps always
// run on the main thread, the caller waiting. The list lock is held only for
// the list's own changes, never while waiting for the main thread.

namespace {

constexpr const char* LAUNCHER_EXTENSION = ".app";
constexpr const char* DELETE_ERROR_PREFIX = "Error when deleting alias file. Reason: ";
constexpr const char* ICON_ERROR_PREFIX = "Ooops could not set image with NSWorkspace! Reason: ";

// The label as one file name of the desktop folder. "/" would split the path
// and ":" is the separator of the script's own path form, so neither may act
// as one; a NUL byte would cut every system call's path short. Each becomes
// "-". A label of "." or ".." or an empty label is safe as it stands, since
// the launcher path always carries ".app" after it.
std::string launcherName(const std::string& label) {
  std::string name = label;
  for (char& c : name) {
    if (c == '/' || c == ':' || c == '\0') c = '-';
  }
  return name;
}

std::optional<std::string> launcherPath(const Controller& controller, const Disk& disk) {
  auto alias = controller._getAliasPathForDisk(disk);
  if (!alias) return std::nullopt;
  return *alias + LAUNCHER_EXTENSION;
}

std::string lastPathComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void removeLoggingFailure(const std::string& path) {
  if (auto error = platform::FileManager::removeItem(path)) {
    Logger::logMessage(DELETE_ERROR_PREFIX + *error, LOG_TYPE_ERROR);
  }
}

}  // namespace

std::optional<std::string> Controller::_getAliasPathForDisk(const Disk& disk) const {
  // Without a desktop folder there is no launcher path: publication then
  // skips its existence check and the icon step, and withdrawal removes
  // nothing.
  auto desktop = DirectoryFinder::desktopDirectory();
  if (!desktop) return std::nullopt;
  return *desktop + "/" + launcherName(disk.label().value_or(std::string()));
}

std::optional<std::string> Controller::_encodeURLString(const std::string& text) const {
  // The share name must be representable in ASCII; a label that is not
  // gives none and the caller decides what the URL carries instead.
  if (!platform::isAscii(text)) return std::nullopt;
  return platform::percentEncodePathElement(text);
}

void Controller::runApplescript(const std::string& source) {
  // A script that fails to compile or to run changes nothing further, and
  // nobody is told: the result is disregarded on purpose.
  (void)platform::ScriptRuntime::run(source);
}

void Controller::_mountDisk(const DiskRef& disk) {
  if (!disk) return;
  const std::string label = disk->label().value_or(std::string());
  const std::string ipAddress = disk->ipAddress().value_or(std::string());
  const std::optional<std::string> path = launcherPath(*this, *disk);

  if (path && platform::FileManager::itemExists(*path)) removeLoggingFailure(*path);

  // A label that ASCII cannot represent still reaches the share: its UTF-8
  // bytes are percent-encoded, which is how a file manager writes such a
  // share name in a URL.
  std::optional<std::string> encoded = _encodeURLString(label);
  std::string encodedLabel = encoded ? *encoded : platform::percentEncodePathElement(label);
  std::string script =
      LauncherScripts::launcherScript(ipAddress, encodedLabel, launcherName(label));

  if (path) {
    std::lock_guard<std::mutex> guard(listLock_);
    publishingLaunchers_.insert(*path);
  }
  platform::RunLoop::performOnMainThreadAndWait([&] { runApplescript(script); });
  if (path) platform::RunLoop::performOnMainThreadAndWait([&] { setImageInMainThread(disk); });

  disk->setLastUpdateTime(now());
  std::lock_guard<std::mutex> guard(listLock_);
  mountedDisks_.push_back(disk);
  if (path) {
    auto publishing = publishingLaunchers_.find(*path);
    if (publishing != publishingLaunchers_.end()) publishingLaunchers_.erase(publishing);
  }
}

void Controller::_unmountDisk(const DiskRef& disk) {
  DiskRef listed = _findMountedInternalDisk(disk);
  if (!listed) return;
  // The launcher carries the listed record's label, which a new event may
  // no longer report.
  if (auto path = launcherPath(*this, *listed)) _deleteAliasAtPath(*path);

  std::lock_guard<std::mutex> guard(listLock_);
  mountedDisks_.erase(listed);
}

void Controller::_deleteAliasAtPath(const std::string& path) {
  if (SnowLeopardAndAbove()) {
    removeLoggingFailure(path);
    return;
  }
  // Older systems ask the file manager first (it moves the launcher to the
  // Trash); whatever it left is then removed without a word.
  std::string script = LauncherScripts::removalScript(lastPathComponent(path));
  platform::RunLoop::performOnMainThreadAndWait([&] { runApplescript(script); });
  (void)platform::FileManager::removeItem(path);
}

bool Controller::SnowLeopardAndAbove() const { return options_.systemVersion() > 0x105F; }

std::unique_ptr<platform::Image> Controller::_getImage() {
  using SupportDirectory = std::optional<std::string> (*)();
  // The file name ranks before the folder: any .ico beats any .icns, and
  // for one name the machine-wide folder beats the user's.
  static constexpr std::pair<SupportDirectory, const char*> CANDIDATES[] = {
      {&DirectoryFinder::LocalApplicationSupportDirectory, "/icon.ico"},
      {&DirectoryFinder::UserApplicationSupportDirectory, "/icon.ico"},
      {&DirectoryFinder::LocalApplicationSupportDirectory, "/icon.icns"},
      {&DirectoryFinder::UserApplicationSupportDirectory, "/icon.icns"},
  };
  for (const auto& [supportDirectory, fileName] : CANDIDATES) {
    auto folder = supportDirectory();
    if (!folder) continue;
    if (auto image = platform::Image::loadFromFile(*folder + fileName)) return image;
  }
  return nullptr;
}

void Controller::setImageInMainThread(const DiskRef& disk) {
  if (!disk) return;
  // Nothing may leave this step: it runs as a main-loop callback, where an
  // exception would end the daemon.
  try {
    auto path = launcherPath(*this, *disk);
    if (!path) return;
    std::unique_ptr<platform::Image> image = _getImage();
    if (!image) return;
    // Without a metadata service this fails quietly; the launcher keeps the
    // icon the desktop gives it.
    (void)platform::CustomIcon::attach(*image, *path);
  } catch (const std::exception& exception) {
    platform::SystemLog::writeLine(ICON_ERROR_PREFIX + std::string(exception.what()));
  } catch (...) {
    platform::SystemLog::writeLine(ICON_ERROR_PREFIX + std::string("unknown exception"));
  }
}

// A publication that has stored its launcher and waits for the main thread
// (for its icon step) when termination begins never gets that turn, so its
// record never enters the list and unmountAll never sees it: its launcher
// would outlive the daemon. The same holds for a publication that entered
// the list after the last unmountAll. This sweep, the daemon's last teardown
// step on the main thread, removes both kinds directly.
void Controller::removeInterruptedLaunchers() {
  std::vector<std::string> paths;
  std::vector<DiskRef> listed;
  {
    std::lock_guard<std::mutex> guard(listLock_);
    paths.assign(publishingLaunchers_.begin(), publishingLaunchers_.end());
    listed = mountedDisks_.snapshot();
  }
  for (const DiskRef& disk : listed) {
    if (auto path = launcherPath(*this, *disk)) paths.push_back(*path);
  }
  for (const std::string& path : paths) {
    if (platform::FileManager::itemExists(path)) removeLoggingFailure(path);
  }
}

}  // namespace quorvel
