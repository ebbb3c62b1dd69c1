#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Mutex.h"
#include "events/Disk.h"
#include "formats/LauncherRecord.h"
#include "presentation/DiskPresenter.h"

namespace quorvel {

struct LauncherDetails;

namespace platform {
class Image;
}  // namespace platform

// The launchers on the desktop: where a disk's launcher goes, publishing it
// (icon copy, launcher file, trust mark), withdrawing it, and the sweeps of
// marked launchers. The controller decides when; this class does the files.
//
// Threads: publish and withdraw run on the event-processing thread
// (withdraw also on the main thread at termination). The script that stores
// a launcher runs there too, so that the main thread, which reads the
// sockets, never waits for the disk; the icon step, the trust marks and the
// removal script are handed to the main thread, the caller waiting for
// them. They take no lock of the controller's. The sweeps run on the main
// thread, at start and at teardown. The icon is kept for the main thread only.
//
// Ownership: the daemon object makes the publisher and shares it with the
// controller, which knows it only as a DiskPresenter. Disk records are the
// caller's; the publisher keeps none of them.
//
// Only the files the publisher wrote, unchanged, are ever removed or
// replaced: it keeps a record of each launcher it wrote (platform::
// LauncherRecord), and a file is its own only while it is that very file
// with those very bytes. An item in the way makes the launcher take the next
// name; a user's copy of a launcher, or a launcher the user edited, stays
// where it is, with one line in the log.
//
// "unmounted", "no disk", ...: the words of the log line.
const char* removalReasonText(RemovalReason reason);

class LauncherPublisher : public DiskPresenter {
 public:
  using SystemVersionQuery = std::function<int32_t()>;

  // openerProgram: what every launcher runs with its URL; none for
  // quorvel-open beside the running binary.
  explicit LauncherPublisher(SystemVersionQuery systemVersion,
                             std::optional<std::string> openerProgram = std::nullopt);
  ~LauncherPublisher() override;
  LauncherPublisher(const LauncherPublisher&) = delete;
  LauncherPublisher& operator=(const LauncherPublisher&) = delete;

  // Writes the disk's launcher under the first name that is free (or holds
  // this disk's own launcher) and records its path with the record. Without
  // a desktop folder that can be made, nothing is written. False only when
  // no name is free: the disk is then not to be listed, so that its next
  // report tries again.
  bool publish(const DiskRef& disk) override;
  // Removes the listed record's launcher, the file it was published to,
  // when it is still the publisher's own; anything else there stays.
  void withdraw(const DiskRef& listed, RemovalReason reason) override;
  // Removes what an earlier run left on the desktop: the launchers of its
  // record that are unchanged, and its hidden temporary files. Each with a
  // line.
  void removeLeftovers() override { removeLeftoverLaunchers(); }
  // Removes the record's launcher directly, if it is there, with a line
  // when something else stands there or the removal fails.
  void removeInterrupted(const DiskRef& disk) override;

  // Loads the icon anew and keeps it for every publication until the next
  // reload.
  void reloadImage() REQUIRES(MAIN_THREAD);
  // From now on no launcher is stored; a store under way ends first.
  void stopPublishing() override EXCLUDES(storeLock_);
  // Between the two, the record of launchers is written once at the end
  // rather than at each removal.
  void beginBatch() override;
  void endBatch() override;

 private:
  friend class LauncherPublisherTestPeer;

  // The steps of the three above, for the launcher at the path.
  void withdraw(const std::string& path, RemovalReason reason);
  void removeLeftoverLaunchers();
  void removeLauncher(const std::string& path, RemovalReason reason);

  void _deleteAliasAtPath(const std::string& path, RemovalReason reason);
  // True where launchers are removed directly; false where the file manager
  // is asked to move them to the Trash first.
  bool removesLaunchersDirectly() const;
  // The label percent-encoded as one element of the share's path, its
  // UTF-8 bytes as they stand, as file managers write a share name.
  std::string _encodeURLString(const std::string& text) const;
  // Runs a script text, its launcher store with the details given.
  void runScript(const std::string& source, const LauncherDetails* details = nullptr);
  enum class Placement { PLACED, NOT_PLACED, NO_FREE_NAME };
  // Writes the launcher under the first usable name.
  Placement _storeLauncher(const DiskRef& disk, const std::string& desktop,
                           LauncherDetails& details);
  // The record, read at the first use.
  LauncherRecord& record();
  // True when the path holds the publisher's own launcher of this disk.
  bool isOwnLauncherOf(const std::string& path, const std::string& uuid);
  // Removes the launcher at the path when it is the publisher's own,
  // clearing its trust marks first. A file that is not (or no longer) its
  // own is always said; with report, so is a launcher that is missing or
  // cannot be removed.
  void removeOwnLauncher(const std::string& path, RemovalReason reason, bool report);
  // Clears the trust marks that the publisher set at the path, with a line
  // when the service refuses after marks were set. The service keeps them
  // for the path, so they go also where the launcher is gone or was changed.
  void clearTrust(const std::string& path) REQUIRES(MAIN_THREAD);
  void recordChanged(bool saved, int error);
  // Loads the icon from the first candidate file that gives one; a file
  // refused for what it is is logged and passed over.
  std::unique_ptr<platform::Image> _getImage();
  // The icon step before the launcher is written: the PNG copy of the kept
  // icon (loaded at the first call when no reload came before) that the
  // launcher names, or none without an icon.
  std::optional<std::string> _launcherIconPath() REQUIRES(MAIN_THREAD);
  // The icon step after it: marks the record's launcher as trusted for the
  // desktops.
  void setImageInMainThread(const DiskRef& disk) REQUIRES(MAIN_THREAD);

  const SystemVersionQuery systemVersion_;
  const std::optional<std::string> openerProgram_;
  LauncherRecord record_;
  // Whether the last change of the record could be written; its failure is
  // said once, until a change is written again.
  std::atomic<bool> recordSaved_{true};
  // Whether this publisher has set trust marks on a launcher.
  std::atomic<bool> trustMarked_{false};
  // Held while a launcher is stored, so that the teardown's sweep comes
  // after any store under way and none follows it.
  Mutex storeLock_;
  bool storingStopped_ GUARDED_BY(storeLock_) = false;
  std::unique_ptr<platform::Image> image_ GUARDED_BY(MAIN_THREAD);
  bool imageLoaded_ GUARDED_BY(MAIN_THREAD) = false;
};

}  // namespace quorvel
