// The controller's launcher operations: where a disk's launcher lies on the
// desktop, publishing it (script, icon, list entry), withdrawing it, and the
// last sweep of the teardown.
//
// Publication and withdrawal run on the event-processing thread (withdrawal
// also on the main thread at termination); script runs and icon steps always
// run on the main thread, the caller waiting. The list lock is held only for
// the list's own changes, never while waiting for the main thread.
#include "controller/Controller.h"

#include <exception>
#include <utility>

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

namespace quorvel {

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
  std::string encodedLabel =
      _encodeURLString(label).value_or(platform::percentEncodePathElement(label));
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
  std::erase_if(mountedDisks_, [&](const DiskRef& entry) { return listed->isEqual(*entry); });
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
    listed = mountedDisks_;
  }
  for (const DiskRef& disk : listed) {
    if (auto path = launcherPath(*this, *disk)) paths.push_back(*path);
  }
  for (const std::string& path : paths) {
    if (platform::FileManager::itemExists(path)) removeLoggingFailure(path);
  }
}

}  // namespace quorvel
