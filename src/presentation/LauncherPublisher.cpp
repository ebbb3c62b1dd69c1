#include "presentation/LauncherPublisher.h"

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/TextRules.h"
#include "formats/CompiledLauncher.h"
#include "formats/LauncherFile.h"
#include "log/LogText.h"
#include "log/Logger.h"
#include "log/ProblemReport.h"
#include "platform/DesktopSession.h"
#include "platform/CustomIcon.h"
#include "platform/DirectoryFinder.h"
#include "platform/FileManager.h"
#include "platform/Image.h"
#include "platform/LauncherTrust.h"
#include "platform/ProgramFolder.h"
#include "platform/RunLoop.h"
#include "platform/SystemLog.h"
#include "presentation/DesktopScriptHost.h"
#include "presentation/LauncherName.h"
#include "presentation/LauncherScripts.h"
#include "script/ScriptRuntime.h"

namespace quorvel {

namespace {

// The two ways of finding an icon file's folder, side by side.
std::optional<std::string> localSupportDirectoryFor(const std::string& fileName) {
  return platform::DirectoryFinder::LocalApplicationSupportDirectory(fileName);
}
std::optional<std::string> userSupportDirectory(const std::string& /*fileName*/) {
  return platform::DirectoryFinder::UserApplicationSupportDirectory();
}

constexpr const char* DELETE_ERROR_PREFIX = "Error when deleting alias file. Reason: ";
constexpr const char* ICON_ERROR_PREFIX = "Could not set the launcher's attributes! Reason: ";
constexpr mode_t DESKTOP_FOLDER_MODE = 0755;

// The untrusted-launcher notice is worth one line per process, not one per
// publication.
std::atomic<bool> gUntrustedNoticeLogged{false};

// Runs one of the launcher's attribute steps. They run as main-loop
// callbacks, where an exception would end the daemon, so nothing may leave
// them: what one throws becomes a console line.
template <typename Step>
void runAttributeStep(Step&& step) {
  try {
    step();
  } catch (const std::exception& exception) {
    platform::SystemLog::writeLine(ICON_ERROR_PREFIX + std::string(exception.what()));
  } catch (...) {
    platform::SystemLog::writeLine(ICON_ERROR_PREFIX + std::string("unknown exception"));
  }
}

std::string lastPathComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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

const char* const CHANGED_LINE_SUFFIX = " in place: it was changed after Quorvel wrote it";

// Said once while it lasts: which folder, why, and what to check.
void reportUnwritableDesktop(const std::string& desktop, int error) {
  std::string advice;
  if (error == EROFS) {
    advice = "its file system is mounted read-only: mount it writable";
  } else if (error == ENOSPC || error == EDQUOT) {
    advice = "its file system is full: make room on it";
  } else {
    advice = "check that the folder is yours and that you may write to it (ls -ld " +
             escapeForLog(desktop) + ")";
  }
  const std::string reason = platform::FileManager::errorText(error);
  ProblemReport::raise({PROBLEM_DESKTOP_NOT_WRITABLE, desktop, reason, error},
                       "The desktop folder " + escapeForLog(desktop) + " cannot be written (" +
                           reason + "), so no launcher can be placed there; " + advice);
}

}  // namespace

const char* removalReasonText(RemovalReason reason) {
  switch (reason) {
    case RemovalReason::UNMOUNTED: return "unmounted";
    case RemovalReason::NO_DISK: return "no disk";
    case RemovalReason::EXPIRED: return "expired";
    case RemovalReason::REPUBLISHED: return "re-published";
    case RemovalReason::DAEMON_STOPPED: return "the daemon stopped";
    case RemovalReason::EARLIER_RUN: return "left by an earlier run";
    case RemovalReason::EVICTED: return "room for a host with fewer disks";
  }
  return "unknown";
}

LauncherPublisher::LauncherPublisher(SystemVersionQuery systemVersion,
                                     std::optional<std::string> openerProgram)
    : systemVersion_(std::move(systemVersion)), openerProgram_(std::move(openerProgram)) {}

LauncherPublisher::~LauncherPublisher() = default;

bool LauncherPublisher::publish(const DiskRef& disk) {
  const std::optional<std::string> desktop = platform::DirectoryFinder::desktopDirectory();
  if (!desktop || !ensureDesktopFolder(*desktop)) return true;
  LauncherDetails details;
  details.diskUuid = disk->uuid().value_or(std::string());
  details.openerProgram = openerProgram_;
  if (platform::DesktopSession::isKde()) details.form = LauncherForm::LINKS_TO_SHARE;
  // The icon copy must exist before the launcher that names it.
  platform::RunLoop::performOnMainThreadAndWait([&] {
    onMainThread();
    details.iconPath = _launcherIconPath();
  });
  Placement placement = _storeLauncher(disk, *desktop, details);
  if (placement == Placement::PLACED) {
    platform::RunLoop::performOnMainThreadAndWait([&] {
      onMainThread();
      setImageInMainThread(disk);
    });
  }
  return placement != Placement::NO_FREE_NAME;
}

void LauncherPublisher::withdraw(const std::string& path, RemovalReason reason) {
  _deleteAliasAtPath(path, reason);
}

void LauncherPublisher::removeLauncher(const std::string& path, RemovalReason reason) {
  if (!platform::FileManager::itemExists(path)) {
    (void)record().erase(path);
    return;
  }
  removeOwnLauncher(path, reason, true);
}

void LauncherPublisher::beginBatch() { record().deferErasures(); }

void LauncherPublisher::endBatch() {
  // The error is read only once the save has set it.
  int error = 0;
  const bool saved = record().resumeErasures(&error);
  recordChanged(saved, error);
}

LauncherRecord& LauncherPublisher::record() {
  if (!record_.loaded()) {
    std::optional<std::pair<std::string, std::string>> passedOver;
    record_.load(platform::DirectoryFinder::desktopDirectory().value_or(std::string()), &passedOver);
    if (passedOver) {
      Logger::logMessage(Logger::ignoredFileMessage(passedOver->first, passedOver->second),
                         LOG_TYPE_WARNING);
    }
  }
  return record_;
}

void LauncherPublisher::clearTrust(const std::string& path) {
  std::string whyNot;
  if (platform::LauncherTrust::clear(path, &whyNot) || !trustMarked_.load()) return;
  Logger::logMessage("The trust marks of " + escapeForLog(path) + " cannot be cleared (" +
                         whyNot + "); a file put at that name would be trusted",
                     LOG_TYPE_WARNING);
}

void LauncherPublisher::recordChanged(bool saved, int error) {
  if (saved) {
    recordSaved_ = true;
    return;
  }
  if (!recordSaved_.exchange(false)) return;
  const auto path = LauncherRecord::filePathFor(
      platform::DirectoryFinder::desktopDirectory().value_or(std::string()));
  Logger::logMessage("The record of launchers " + path.value_or(std::string("(none)")) +
                         " cannot be written: " + platform::FileManager::errorText(error) +
                         "; a launcher left by a killed daemon will stay on the desktop",
                     LOG_TYPE_WARNING);
}

bool LauncherPublisher::isOwnLauncherOf(const std::string& path, const std::string& uuid) {
  // The record says which disk each launcher is for, so the launchers of
  // other disks are passed over without reading them.
  std::optional<LauncherRecord::Entry> entry = record().entryAt(path);
  if (!entry || entry->disk != escapeDesktopEntryString(uuid)) return false;
  return LauncherFile::stateOf(path, entry->identity) ==
         LauncherFile::State::OURS;
}

void LauncherPublisher::removeOwnLauncher(const std::string& path, RemovalReason reason,
                                          bool report) {
  using Outcome = LauncherFile::Outcome;
  std::optional<LauncherIdentity> identity = record().find(path);
  LauncherFile::Removal removal;
  if (identity) {
    // The desktop's metadata service keeps the marks for the path: they go
    // while the file is still there, or the next file at the path would
    // inherit them.
    removal = LauncherFile::removeIfOurs(path, *identity, [&] {
      platform::RunLoop::performOnMainThreadAndWait([&] {
        onMainThread();
        clearTrust(path);
      });
    });
    // The marks were set for the path: a launcher the user deleted, or
    // changed (a local writer put other commands into it), must not leave
    // them to whatever stands there now.
    if (removal.outcome == Outcome::MISSING || removal.outcome == Outcome::CHANGED) {
      platform::RunLoop::performOnMainThreadAndWait([&] {
        onMainThread();
        clearTrust(path);
      });
    }
  } else {
    // Nothing of ours was recorded at the path: whatever is there stays.
    removal.outcome = platform::FileManager::itemExists(path) ? Outcome::CHANGED : Outcome::MISSING;
    removal.error = removal.outcome == Outcome::MISSING ? ENOENT : 0;
  }
  // A launcher that could not be read or removed stays in the record, so
  // that a later attempt (or the next start) may still take it.
  if (removal.outcome != Outcome::FAILED && identity) {
    int error = 0;
    const bool saved = record().erase(path, &error);
    recordChanged(saved, error);
  }
  switch (removal.outcome) {
    case Outcome::REMOVED:
      Logger::logMessage("Removed the launcher " + escapeForLog(lastPathComponent(path)) + " (" +
                             removalReasonText(reason) + ")",
                         LOG_TYPE_INFORMATION);
      break;
    case Outcome::MISSING:
    case Outcome::FAILED:
      if (report) {
        Logger::logMessage(DELETE_ERROR_PREFIX + platform::FileManager::errorText(removal.error),
                           LOG_TYPE_ERROR);
      }
      break;
    case Outcome::CHANGED:
      // Said whatever the caller reports: the entry is gone from the record
      // now, so this is the one line about the file.
      Logger::logMessage("Left " + escapeForLog(path) + CHANGED_LINE_SUFFIX, LOG_TYPE_WARNING);
      if (!removal.displacedTo.empty()) {
        Logger::logMessage("The file that took the name " + escapeForLog(path) +
                               " while the launcher was removed is now " +
                               escapeForLog(removal.displacedTo.insert(0, parentOf(path) + "/")),
                           LOG_TYPE_WARNING);
      }
      break;
  }
}

std::string LauncherPublisher::_encodeURLString(const std::string& text) const {
  return percentEncodePathElement(text);
}

void LauncherPublisher::runScript(const std::string& source,
                                  const LauncherDetails* details) {
  // A script that fails to compile or to run changes nothing further, and
  // nobody is told: the result is disregarded on purpose.
  DesktopScriptHost host(&platform::DirectoryFinder::desktopDirectory, details);
  (void)script::ScriptRuntime::run(source, host);
}

LauncherPublisher::Placement LauncherPublisher::_storeLauncher(
    const DiskRef& disk, const std::string& desktop, LauncherDetails& details) {
  const std::string label = disk->label().value_or(std::string());
  const std::string ipAddress = disk->ipAddress().value_or(std::string());
  const std::string uuid = disk->uuid().value_or(std::string());
  // A label that ASCII cannot represent reaches the share all the same.
  const std::string encodedLabel = _encodeURLString(label);
  // The folder is read once: finding a free name among a thousand launchers
  // of one label costs one listing, not a thousand lookups.
  std::unordered_set<std::string> taken = platform::FileManager::namesIn(desktop);

  for (int candidate = 1; candidate <= LauncherName::MAXIMUM_CANDIDATES; ++candidate) {
    const std::string fileName = LauncherName::fileName(label, candidate);
    const std::string path = desktop + "/" + fileName;
    if (taken.count(fileName) != 0) {
      // This disk's own launcher from before (one a withdrawal could not
      // remove) gives way; anything else keeps its place.
      if (!isOwnLauncherOf(path, uuid)) continue;
      removeOwnLauncher(path, RemovalReason::REPUBLISHED, false);
      if (platform::FileManager::itemExists(path)) continue;
    }
    details.name = LauncherName::displayName(label, candidate);
    std::optional<LauncherIdentity> written;
    details.onWritten = [&](const LauncherIdentity& identity) {
      written = identity;
      int error = 0;
      const bool saved = record().set(path, identity, escapeDesktopEntryString(uuid), &error);
      recordChanged(saved, error);
    };
    int storeError = 0;
    details.onFailed = [&storeError](int error) { storeError = error; };
    const std::string script = LauncherScripts::launcherScript(ipAddress, encodedLabel, fileName);
    // Recorded before the file can appear, so that the teardown sweep finds
    // it even if this publication never gets further.
    disk->setLauncherPath(path);
    // The script that stores the launcher runs here, on the caller's thread,
    // not on the main thread: its writes wait for the disk (the launcher and
    // its folder are flushed before it is known), and the main thread reads
    // the sockets. Once the teardown has begun, nothing is stored any more.
    {
      MutexLock storing(storeLock_);
      if (storingStopped_) {
        disk->setLauncherPath(std::nullopt);
        return Placement::NOT_PLACED;
      }
      runScript(script, &details);
    }
    details.onWritten = nullptr;
    details.onFailed = nullptr;
    if (written && LauncherFile::stateOf(path, *written) ==
                       LauncherFile::State::OURS) {
      ProblemReport::clear(PROBLEM_DESKTOP_NOT_WRITABLE);
      Logger::logMessage("Placed the launcher " + escapeForLog(fileName) + " for disk " +
                             escapeForLog(label) + " (" + escapeForLog(ipAddress) + ")",
                         LOG_TYPE_INFORMATION);
      return Placement::PLACED;
    }
    if (written) (void)record().erase(path);
    // Something took the name meanwhile: on to the next. With nothing
    // there, the store failed for a reason another name would not mend.
    if (!platform::FileManager::itemExists(path)) {
      disk->setLauncherPath(std::nullopt);
      if (storeError != 0) reportUnwritableDesktop(desktop, storeError);
      return Placement::NOT_PLACED;
    }
    taken.insert(fileName);
  }
  Logger::logMessage("No free name on the desktop for the launcher of disk " + escapeForLog(label),
                     LOG_TYPE_ERROR);
  disk->setLauncherPath(std::nullopt);
  return Placement::NO_FREE_NAME;
}

void LauncherPublisher::_deleteAliasAtPath(const std::string& path, RemovalReason reason) {
  if (removesLaunchersDirectly()) {
    removeOwnLauncher(path, reason, true);
    return;
  }
  // Older systems ask the file manager first (it moves the launcher to the
  // Trash); whatever it left is then removed, if it is the launcher, without
  // a word. The file manager goes by name alone, so it is asked only while
  // the name still holds this publisher's launcher.
  std::optional<LauncherIdentity> identity = record().find(path);
  if (!identity ||
      LauncherFile::stateOf(path, *identity) != LauncherFile::State::OURS) {
    // A launcher already gone goes unreported on this branch; anything else
    // at the name is left with its one line.
    if (platform::FileManager::itemExists(path)) {
      removeOwnLauncher(path, reason, true);
    } else {
      (void)record().erase(path);
    }
    return;
  }
  std::string script = LauncherScripts::removalScript(lastPathComponent(path));
  platform::RunLoop::performOnMainThreadAndWait([&] {
    onMainThread();
    clearTrust(path);
    runScript(script);
  });
  if (platform::FileManager::itemExists(path)) {
    removeOwnLauncher(path, reason, false);
  } else {
    int error = 0;
    const bool saved = record().erase(path, &error);
    recordChanged(saved, error);
    Logger::logMessage("Removed the launcher " + escapeForLog(lastPathComponent(path)) + " (" +
                           removalReasonText(reason) + ")",
                       LOG_TYPE_INFORMATION);
  }
}

bool LauncherPublisher::removesLaunchersDirectly() const { return systemVersion_() > 0x105F; }

std::unique_ptr<platform::Image> LauncherPublisher::_getImage() {
  using SupportDirectory = std::optional<std::string> (*)(const std::string&);
  // The file name ranks before the folder: any .ico beats any .icns, and
  // for one name the machine-wide folder beats the user's.
  static constexpr std::pair<SupportDirectory, const char*> CANDIDATES[] = {
      {&localSupportDirectoryFor, "icon.ico"},
      {&userSupportDirectory, "icon.ico"},
      {&localSupportDirectoryFor, "icon.icns"},
      {&userSupportDirectory, "icon.icns"},
  };
  for (const auto& [supportDirectory, fileName] : CANDIDATES) {
    auto folder = supportDirectory(fileName);
    if (!folder) continue;
    const std::string path = *folder + "/" + fileName;
    std::string refusal;
    if (auto image = platform::Image::loadFromFile(path, &refusal)) {
      Logger::logMessage("Using the launcher icon " + escapeForLog(path), LOG_TYPE_INFORMATION);
      return image;
    }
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
  std::optional<std::string> iconPath;
  runAttributeStep([&] {
    onMainThread();
    // Decoding an icon may take long: it is done once per configuration
    // read, not for every launcher.
    if (!imageLoaded_) reloadImage();
    if (image_) iconPath = platform::CustomIcon::savePngCopy(*image_);
  });
  return iconPath;
}

void LauncherPublisher::setImageInMainThread(const DiskRef& disk) {
  if (!disk) return;
  runAttributeStep([&] {
    onMainThread();
    auto path = disk->launcherPath();
    if (!path) return;
    std::optional<LauncherIdentity> identity = record().find(*path);
    if (!identity) return;
    std::string whyNot;
    auto holdsTheFileWritten = [&] {
      return LauncherFile::stateOf(*path, *identity) == LauncherFile::State::OURS;
    };
    switch (platform::LauncherTrust::mark(*path, identity->sha256, holdsTheFileWritten,
                                          &whyNot)) {
      case platform::LauncherTrust::Outcome::MARKED:
        trustMarked_ = true;
        break;
      case platform::LauncherTrust::Outcome::NOT_OURS:
        break;
      case platform::LauncherTrust::Outcome::REPLACED:
        Logger::logMessage("Cleared the trust marks of " + escapeForLog(*path) +
                               ": another file took its name while they were set",
                           LOG_TYPE_WARNING);
        break;
      case platform::LauncherTrust::Outcome::UNAVAILABLE:
        if (!gUntrustedNoticeLogged.exchange(true)) {
          ProblemReport::raise({PROBLEM_NOT_TRUSTED, "", whyNot, 0},
                               "Launchers cannot be marked as trusted (" + whyNot +
                                   "); desktops will show them as untrusted. The marks need "
                                   "gvfs (sudo apt install gvfs) and the session bus of your "
                                   "desktop session");
        }
        break;
    }
  });
}

void LauncherPublisher::removeLeftoverLaunchers() {
  auto desktop = platform::DirectoryFinder::desktopDirectory();
  if (!desktop) return;
  beginBatch();
  std::vector<LauncherIdentity> identities;
  std::unordered_set<std::string> folders = {*desktop};
  for (const LauncherRecord::Entry& entry : record().entries()) {
    identities.push_back(entry.identity);
    folders.insert(parentOf(entry.path));
    removeOwnLauncher(entry.path, RemovalReason::EARLIER_RUN, false);
  }
  endBatch();
  // What a daemon killed while it wrote a launcher, or while it removed
  // one, left under a hidden name.
  const std::string opener = openerProgram_.value_or(
      platform::ProgramFolder::siblingProgram(CompiledLauncher::OPENER_PROGRAM));
  auto isWholeLauncher = [&opener](std::string_view text) {
    return CompiledLauncher::isLauncherOf(text, opener);
  };
  for (const std::string& folder : folders) {
    for (const std::string& name :
         LauncherFile::removeTemporaryLeftovers(folder, identities, isWholeLauncher)) {
      Logger::logMessage("Removed the launcher " + escapeForLog(name) + " (" +
                             removalReasonText(RemovalReason::EARLIER_RUN) + ")",
                         LOG_TYPE_INFORMATION);
    }
  }
}

void LauncherPublisher::withdraw(const DiskRef& listed, RemovalReason reason) {
  // The launcher is the file the listed record was published to, whatever
  // label a new event reports.
  if (!listed) return;
  if (auto path = listed->launcherPath()) withdraw(*path, reason);
}

void LauncherPublisher::stopPublishing() {
  MutexLock storing(storeLock_);
  storingStopped_ = true;
}

void LauncherPublisher::removeInterrupted(const DiskRef& disk) {
  if (!disk) return;
  if (auto path = disk->launcherPath()) removeLauncher(*path, RemovalReason::DAEMON_STOPPED);
}

}  // namespace quorvel
