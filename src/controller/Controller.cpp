#include "controller/Controller.h"

#include <chrono>
#include <cstdio>
#include <cstring>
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
#include "launchers/LauncherName.h"
#include "launchers/LauncherScripts.h"
#include "log/Logger.h"
#include "platform/CompiledLauncher.h"
#include "platform/CustomIcon.h"
#include "platform/DesktopScriptHost.h"
#include "platform/FileManager.h"
#include "platform/Image.h"
#include "platform/LauncherFile.h"
#include "platform/LauncherTrust.h"
#include "platform/PercentEncoding.h"
#include "platform/RunLoop.h"
#include "platform/SystemLog.h"
#include "platform/SystemVersion.h"
#include "script/ScriptRuntime.h"

namespace quorvel {

// Creation, intake and the lookup in the mounted-disk list. Intake runs on
// the main thread; the lookup on either thread, under the list lock.

std::atomic<bool> gSystemWillTerminate{false};

Controller::Options::Options()
    : clock([] { return std::chrono::steady_clock::now(); }),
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

namespace {

// The address goes into the launcher's URL as its host, verbatim: only a
// dotted IPv4 address or a host name (letters, digits, "-" and ".") may.
bool isHostAddress(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

bool Controller::_isDiskValid(const DiskRef& disk) const {
  if (!disk || !disk->eventName()) return false;
  const EventVocabulary::Event* event = EventVocabulary::findEvent(*disk->eventName());
  if (event == nullptr || !event->isCarriedBy(*disk)) return false;
  return !event->needs(KEY_IP) || isHostAddress(*disk->ipAddress());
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

// The longest one turn of the event-processing thread's run loop waits.
constexpr double EVENT_THREAD_TURN_LIMIT = 43200.0;
// An expiry check that fires this many seconds later than its period says
// comes after a pause of the process or a busy stretch of the thread.
constexpr double EXPIRY_CHECK_LATENESS = 5.0;
// The longest the check waits for the main thread to read what waits in
// the sockets: a flood must not hold the event-processing thread.
constexpr double MAIN_THREAD_CATCH_UP_LIMIT = 5.0;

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
      loop->addRepeatingTimer(options_.drainInterval, [self] { self->_processNextDiskEvent(); });
  // Lateness is measured on the real steady clock, whatever clock the ages
  // are taken from: it is about when the timer ran.
  const double period = options_.expiryCheckInterval;
  std::unique_ptr<platform::RunLoopSource> expiryTimer = loop->addRepeatingTimer(
      period, [self, period, last = std::chrono::steady_clock::now()]() mutable {
        const auto fired = std::chrono::steady_clock::now();
        const double since = std::chrono::duration<double>(fired - last).count();
        last = fired;
        if (since > period + EXPIRY_CHECK_LATENESS) self->_catchUpAfterPause();
        self->_checkUpdateTimesAndUnmountDisksIfNecessary();
      });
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

void Controller::_catchUpAfterPause() {
  // The main thread reads one datagram per socket and turn; the wait ends
  // once no socket has anything left, or at the limit.
  (void)platform::RunLoop::waitForMainThreadInput(MAIN_THREAD_CATCH_UP_LIMIT);
  _processNextDiskEvent();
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
      if (age > options_.expectedUpdateInterval) {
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
// The controller's launcher operations: where a disk's launcher goes on the
// desktop, publishing it (icon copy, launcher file, trust marks, list
// entry), withdrawing it, and the sweeps at start and at teardown.
//
// Publication and withdrawal run on the event-processing thread (withdrawal
// also on the main thread at termination); icon steps and script runs always
// run on the main thread, the caller waiting. The list lock is held only for
// the list's own changes, never while waiting for the main thread.
//
// Only files that carry the disk mark of the disk in question are ever
// removed: an item in the way makes the launcher take the next name, and
// whatever stands at a launcher's path when it is withdrawn and is not that
// launcher stays where it is.

namespace {

constexpr const char* DELETE_ERROR_PREFIX = "Error when deleting alias file. Reason: ";
constexpr const char* ICON_ERROR_PREFIX = "Could not set the launcher's attributes! Reason: ";
constexpr mode_t DESKTOP_FOLDER_MODE = 0755;

// The untrusted-launcher notice is worth one line per process, not one per
// publication.
std::atomic<bool> gUntrustedNoticeLogged{false};

std::string lastPathComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The desktop folder, made (as xdg-user-dirs makes it) when it is missing.
bool ensureDesktopFolder(const std::string& desktop) {
  if (platform::FileManager::isFolder(desktop)) return true;
  int error = platform::FileManager::createDirectory(desktop, DESKTOP_FOLDER_MODE);
  if (error == 0) {
    Logger::logMessage("Created the desktop folder " + desktop, LOG_TYPE_INFORMATION);
    return true;
  }
  Logger::logMessage("Could not create the desktop folder " + desktop + ": " +
                         platform::FileManager::errorText(error),
                     LOG_TYPE_ERROR);
  return false;
}

// Removes the disk's launcher at the path; with report, says what went wrong.
void removeOwnLauncher(const std::string& path, const std::string& uuid, bool report) {
  using Outcome = platform::LauncherFile::Outcome;
  platform::LauncherFile::Removal removal = platform::LauncherFile::removeLauncherOf(path, uuid);
  if (!report) return;
  switch (removal.outcome) {
    case Outcome::Removed:
      break;
    case Outcome::Missing:
    case Outcome::Failed:
      Logger::logMessage(DELETE_ERROR_PREFIX + platform::FileManager::errorText(removal.error),
                         LOG_TYPE_ERROR);
      break;
    case Outcome::NotOurs:
      Logger::logMessage("Left " + escapeForLog(path) + " in place: it is not the launcher of disk " +
                             escapeForLog(uuid),
                         LOG_TYPE_WARNING);
      break;
  }
}

}  // namespace

std::optional<std::string> Controller::_getAliasPathForDisk(const Disk& disk) const {
  // Without a desktop folder there is no launcher path: publication then
  // writes nothing, and withdrawal removes nothing.
  auto desktop = DirectoryFinder::desktopDirectory();
  if (!desktop) return std::nullopt;
  std::string name = LauncherName::fileName(disk.label().value_or(std::string()), 1);
  name.resize(name.size() - std::strlen(LauncherName::EXTENSION));
  return *desktop + "/" + name;
}

std::optional<std::string> Controller::_encodeURLString(const std::string& text) const {
  // The share name must be representable in ASCII; a label that is not
  // gives none and the caller decides what the URL carries instead.
  if (!platform::isAscii(text)) return std::nullopt;
  return platform::percentEncodePathElement(text);
}

void Controller::runApplescript(const std::string& source,
                                const platform::LauncherDetails* details) {
  // A script that fails to compile or to run changes nothing further, and
  // nobody is told: the result is disregarded on purpose.
  platform::DesktopScriptHost host(&DirectoryFinder::desktopDirectory, details);
  (void)script::ScriptRuntime::run(source, host);
}

void Controller::_mountDisk(const DiskRef& disk) {
  if (!disk) return;
  {
    std::lock_guard<std::mutex> guard(listLock_);
    publishingDisks_.insert(disk);
  }
  const std::optional<std::string> desktop = DirectoryFinder::desktopDirectory();
  if (desktop && ensureDesktopFolder(*desktop)) {
    platform::LauncherDetails details;
    details.diskUuid = disk->uuid().value_or(std::string());
    // The icon copy must exist before the launcher that names it.
    platform::RunLoop::performOnMainThreadAndWait([&] { details.iconPath = _launcherIconPath(); });
    if (_storeLauncher(disk, *desktop, details)) {
      platform::RunLoop::performOnMainThreadAndWait([&] { setImageInMainThread(disk); });
    }
  }

  disk->setLastUpdateTime(now());
  std::lock_guard<std::mutex> guard(listLock_);
  mountedDisks_.push_back(disk);
  publishingDisks_.erase(disk);
}

bool Controller::_storeLauncher(const DiskRef& disk, const std::string& desktop,
                                platform::LauncherDetails& details) {
  const std::string label = disk->label().value_or(std::string());
  const std::string ipAddress = disk->ipAddress().value_or(std::string());
  const std::string uuid = disk->uuid().value_or(std::string());
  // A label that ASCII cannot represent still reaches the share: its UTF-8
  // bytes are percent-encoded, which is how a file manager writes such a
  // share name in a URL.
  std::optional<std::string> encoded = _encodeURLString(label);
  const std::string encodedLabel = encoded ? *encoded : platform::percentEncodePathElement(label);

  for (int candidate = 1; candidate <= LauncherName::MAXIMUM_CANDIDATES; ++candidate) {
    const std::string fileName = LauncherName::fileName(label, candidate);
    const std::string path = desktop + "/" + fileName;
    if (platform::FileManager::itemExists(path)) {
      // This disk's own launcher from before (one a withdrawal could not
      // remove) gives way; anything else keeps its place.
      if (!platform::LauncherFile::isLauncherOf(path, uuid)) continue;
      removeOwnLauncher(path, uuid, false);
    }
    details.name = LauncherName::displayName(label, candidate);
    const std::string script = LauncherScripts::launcherScript(ipAddress, encodedLabel, fileName);
    // Recorded before the file can appear, so that the teardown sweep finds
    // it even if this publication never gets further.
    disk->setLauncherPath(path);
    platform::RunLoop::performOnMainThreadAndWait([&] { runApplescript(script, &details); });
    if (platform::LauncherFile::isLauncherOf(path, uuid)) return true;
    // Something took the name meanwhile: on to the next. With nothing
    // there, the store failed for a reason another name would not mend.
    if (!platform::FileManager::itemExists(path)) return false;
  }
  Logger::logMessage("No free name on the desktop for the launcher of disk " + escapeForLog(label),
                     LOG_TYPE_ERROR);
  disk->setLauncherPath(std::nullopt);
  return false;
}

void Controller::_unmountDisk(const DiskRef& disk) {
  DiskRef listed = _findMountedInternalDisk(disk);
  if (!listed) return;
  // The launcher is the file the listed record was published to, whatever
  // label a new event reports.
  if (auto path = listed->launcherPath()) {
    _deleteAliasAtPath(*path, listed->uuid().value_or(std::string()));
  }

  std::lock_guard<std::mutex> guard(listLock_);
  mountedDisks_.erase(listed);
}

void Controller::_deleteAliasAtPath(const std::string& path, const std::string& uuid) {
  if (SnowLeopardAndAbove()) {
    removeOwnLauncher(path, uuid, true);
    return;
  }
  // Older systems ask the file manager first (it moves the launcher to the
  // Trash); whatever it left is then removed, if it is the launcher, without
  // a word. The file manager goes by name alone, so it is asked only while
  // the name still holds this disk's launcher.
  if (!platform::LauncherFile::isLauncherOf(path, uuid)) {
    // A launcher already gone goes unreported on this branch; anything else
    // at the name is left with its one line.
    if (platform::FileManager::itemExists(path)) removeOwnLauncher(path, uuid, true);
    return;
  }
  std::string script = LauncherScripts::removalScript(lastPathComponent(path));
  platform::RunLoop::performOnMainThreadAndWait([&] { runApplescript(script); });
  removeOwnLauncher(path, uuid, false);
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
    const std::string path = *folder + fileName;
    std::string refusal;
    if (auto image = platform::Image::loadFromFile(path, &refusal)) return image;
    if (!refusal.empty()) {
      Logger::logMessage("File " + path + " is ignored: " + refusal, LOG_TYPE_WARNING);
    }
  }
  return nullptr;
}

void Controller::reloadImage() {
  image_ = _getImage();
  imageLoaded_ = true;
}

std::optional<std::string> Controller::_launcherIconPath() {
  // Nothing may leave this step: it runs as a main-loop callback, where an
  // exception would end the daemon.
  try {
    // Decoding an icon may take long: it is done once per configuration
    // read, not for every launcher.
    if (!imageLoaded_) reloadImage();
    if (!image_) return std::nullopt;
    return platform::CustomIcon::savePngCopy(*image_);
  } catch (const std::exception& exception) {
    platform::SystemLog::writeLine(ICON_ERROR_PREFIX + std::string(exception.what()));
  } catch (...) {
    platform::SystemLog::writeLine(ICON_ERROR_PREFIX + std::string("unknown exception"));
  }
  return std::nullopt;
}

void Controller::setImageInMainThread(const DiskRef& disk) {
  if (!disk) return;
  // Nothing may leave this step either.
  try {
    auto path = disk->launcherPath();
    if (!path || !platform::LauncherFile::isLauncherOf(*path, disk->uuid().value_or(""))) return;
    std::string whyNot;
    if (!platform::LauncherTrust::mark(*path, &whyNot) && !gUntrustedNoticeLogged.exchange(true)) {
      Logger::logMessage("Launchers cannot be marked as trusted (" + whyNot +
                             "); desktops will show them as untrusted",
                         LOG_TYPE_WARNING);
    }
  } catch (const std::exception& exception) {
    platform::SystemLog::writeLine(ICON_ERROR_PREFIX + std::string(exception.what()));
  } catch (...) {
    platform::SystemLog::writeLine(ICON_ERROR_PREFIX + std::string("unknown exception"));
  }
}

// A publication that has stored its launcher and waits for the main thread
// (for its trust step) when termination begins never gets that turn, so its
// record never enters the list and unmountAll never sees it: its launcher
// would outlive the daemon. The same holds for a publication that entered
// the list after the last unmountAll. This sweep, the daemon's last teardown
// step on the main thread, removes both kinds directly.
void Controller::removeInterruptedLaunchers() {
  std::vector<DiskRef> disks;
  {
    std::lock_guard<std::mutex> guard(listLock_);
    disks.assign(publishingDisks_.begin(), publishingDisks_.end());
    std::vector<DiskRef> listed = mountedDisks_.snapshot();
    disks.insert(disks.end(), listed.begin(), listed.end());
  }
  for (const DiskRef& disk : disks) {
    auto path = disk->launcherPath();
    if (!path || !platform::FileManager::itemExists(*path)) continue;
    removeOwnLauncher(*path, disk->uuid().value_or(std::string()), true);
  }
}

void Controller::removeLeftoverLaunchers() {
  auto desktop = DirectoryFinder::desktopDirectory();
  if (!desktop) return;
  for (const std::string& name : platform::LauncherFile::removeAllMarked(*desktop)) {
    Logger::logMessage("Removed the launcher " + escapeForLog(name) + " left behind by an earlier run",
                       LOG_TYPE_INFORMATION);
  }
}

}  // namespace quorvel
