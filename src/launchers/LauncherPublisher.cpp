#include "launchers/LauncherPublisher.h"

#include <sys/types.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "launchers/DirectoryFinder.h"
#include "launchers/LauncherName.h"
#include "launchers/LauncherScripts.h"
#include "log/Logger.h"
#include "platform/CompiledLauncher.h"
#include "platform/CustomIcon.h"
#include "platform/FileManager.h"
#include "platform/Image.h"
#include "platform/LauncherFile.h"
#include "platform/LauncherTrust.h"
#include "platform/PercentEncoding.h"
#include "platform/DesktopScriptHost.h"
#include "platform/RunLoop.h"
#include "platform/SystemLog.h"
#include "script/ScriptRuntime.h"

namespace quorvel {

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

LauncherPublisher::LauncherPublisher(SystemVersionQuery systemVersion,
                                     std::optional<std::string> openerProgram)
    : systemVersion_(std::move(systemVersion)), openerProgram_(std::move(openerProgram)) {}

LauncherPublisher::~LauncherPublisher() = default;

void LauncherPublisher::publish(const DiskRef& disk) {
  const std::optional<std::string> desktop = DirectoryFinder::desktopDirectory();
  if (!desktop || !ensureDesktopFolder(*desktop)) return;
  platform::LauncherDetails details;
  details.diskUuid = disk->uuid().value_or(std::string());
  details.openerProgram = openerProgram_;
  // The icon copy must exist before the launcher that names it.
  platform::RunLoop::performOnMainThreadAndWait([&] {
    platform::onMainThread();
    details.iconPath = _launcherIconPath();
  });
  if (_storeLauncher(disk, *desktop, details)) {
    platform::RunLoop::performOnMainThreadAndWait([&] {
      platform::onMainThread();
      setImageInMainThread(disk);
    });
  }
}

void LauncherPublisher::withdraw(const std::string& path, const std::string& uuid) {
  _deleteAliasAtPath(path, uuid);
}

void LauncherPublisher::removeLauncher(const std::string& path, const std::string& uuid) {
  if (!platform::FileManager::itemExists(path)) return;
  removeOwnLauncher(path, uuid, true);
}

std::optional<std::string> LauncherPublisher::_getAliasPathForDisk(const Disk& disk) const {
  // Without a desktop folder there is no launcher path: publication then
  // writes nothing, and withdrawal removes nothing.
  auto desktop = DirectoryFinder::desktopDirectory();
  if (!desktop) return std::nullopt;
  std::string name = LauncherName::fileName(disk.label().value_or(std::string()), 1);
  name.resize(name.size() - std::strlen(LauncherName::EXTENSION));
  return *desktop + "/" + name;
}

std::optional<std::string> LauncherPublisher::_encodeURLString(const std::string& text) const {
  // The share name must be representable in ASCII; a label that is not
  // gives none and the caller decides what the URL carries instead.
  if (!platform::isAscii(text)) return std::nullopt;
  return platform::percentEncodePathElement(text);
}

void LauncherPublisher::runScript(const std::string& source,
                                  const platform::LauncherDetails* details) {
  // A script that fails to compile or to run changes nothing further, and
  // nobody is told: the result is disregarded on purpose.
  platform::DesktopScriptHost host(&DirectoryFinder::desktopDirectory, details);
  (void)script::ScriptRuntime::run(source, host);
}

bool LauncherPublisher::_storeLauncher(const DiskRef& disk, const std::string& desktop,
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
    platform::RunLoop::performOnMainThreadAndWait([&] {
      platform::onMainThread();
      runScript(script, &details);
    });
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

void LauncherPublisher::_deleteAliasAtPath(const std::string& path, const std::string& uuid) {
  if (removesLaunchersDirectly()) {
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
  platform::RunLoop::performOnMainThreadAndWait([&] {
    platform::onMainThread();
    runScript(script);
  });
  removeOwnLauncher(path, uuid, false);
}

bool LauncherPublisher::removesLaunchersDirectly() const { return systemVersion_() > 0x105F; }

std::unique_ptr<platform::Image> LauncherPublisher::_getImage() {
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
      Logger::logMessage(Logger::ignoredFileMessage(path, refusal), LOG_TYPE_WARNING);
    }
  }
  return nullptr;
}

void LauncherPublisher::reloadImage() {
  image_ = _getImage();
  imageLoaded_ = true;
}

std::optional<std::string> LauncherPublisher::_launcherIconPath() {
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

void LauncherPublisher::setImageInMainThread(const DiskRef& disk) {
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

void LauncherPublisher::removeLeftoverLaunchers() {
  auto desktop = DirectoryFinder::desktopDirectory();
  if (!desktop) return;
  for (const std::string& name : platform::LauncherFile::removeAllMarked(*desktop)) {
    Logger::logMessage("Removed the launcher " + escapeForLog(name) + " left behind by an earlier run",
                       LOG_TYPE_INFORMATION);
  }
}

void LauncherPublisher::withdraw(const DiskRef& listed, WithdrawalCause /*cause*/) {
  // The launcher is the file the listed record was published to, whatever
  // label a new event reports.
  if (!listed) return;
  if (auto path = listed->launcherPath()) withdraw(*path, listed->uuid().value_or(std::string()));
}

void LauncherPublisher::removeInterrupted(const DiskRef& disk) {
  if (!disk) return;
  if (auto path = disk->launcherPath()) removeLauncher(*path, disk->uuid().value_or(std::string()));
}

}  // namespace quorvel
