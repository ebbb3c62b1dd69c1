#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "events/Disk.h"
#include "platform/Mutex.h"
#include "presentation/DiskPresenter.h"

namespace quorvel {

class ControllerTestPeer;

namespace platform {
class Image;
struct LauncherDetails;
}  // namespace platform

// The launchers on the desktop: where a disk's launcher goes, publishing it
// (icon copy, launcher file, trust mark), withdrawing it, and the sweeps of
// marked launchers. The controller decides when; this class does the files.
//
// Threads: publish and withdraw run on the event-processing thread
// (withdraw also on the main thread at termination) and hand every script
// run and icon step to the main thread, waiting for it; they take no lock of
// the controller's. The sweeps run on the main thread, at start and at
// teardown. The icon is kept for the main thread only.
//
// Ownership: the controller owns its publisher. Disk records are the
// caller's; the publisher keeps none of them.
//
// Only files that carry the disk mark of the disk in question are ever
// removed: an item in the way makes the launcher take the next name, and
// whatever stands at a launcher's path when it is withdrawn and is not that
// launcher stays where it is.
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
  // a desktop folder that can be made, nothing is written.
  void publish(const DiskRef& disk) override;
  // Removes the launcher of the disk with this uuid at the path; anything
  // else there stays.
  void withdraw(const std::string& path, const std::string& uuid);
  // Removes the disk's launcher at the path directly, if it is there, with a
  // line when something else stands there or the removal fails.
  void removeLauncher(const std::string& path, const std::string& uuid);
  // Loads the icon anew and keeps it for every publication until the next
  // reload.
  void reloadImage() REQUIRES(platform::MAIN_THREAD);
  // Removes every marked "*.desktop" file on the desktop, each with a line.
  void removeLeftoverLaunchers();

  // The launcher as one way of showing a disk: the calls above, for the
  // listed record's launcher path.
  void withdraw(const DiskRef& listed, WithdrawalCause cause) override;
  void removeLeftovers() override { removeLeftoverLaunchers(); }
  void removeInterrupted(const DiskRef& disk) override;

 private:
  friend class ControllerTestPeer;

  // The desktop folder joined with the launcher's first-choice name (without
  // its ".desktop"), or none when there is no desktop folder.
  std::optional<std::string> _getAliasPathForDisk(const Disk& disk) const;
  void _deleteAliasAtPath(const std::string& path, const std::string& uuid);
  // True where launchers are removed directly; false where the file manager
  // is asked to move them to the Trash first.
  bool removesLaunchersDirectly() const;
  std::optional<std::string> _encodeURLString(const std::string& text) const;
  // Runs a script text, its launcher store with the details given.
  void runScript(const std::string& source, const platform::LauncherDetails* details = nullptr)
      REQUIRES(platform::MAIN_THREAD);
  // Writes the launcher under the first usable name; true when it is there.
  bool _storeLauncher(const DiskRef& disk, const std::string& desktop,
                      platform::LauncherDetails& details);
  // Loads the icon from the first candidate file that gives one; a file
  // refused for what it is is logged and passed over.
  std::unique_ptr<platform::Image> _getImage();
  // The icon step before the launcher is written: the PNG copy of the kept
  // icon (loaded at the first call when no reload came before) that the
  // launcher names, or none without an icon.
  std::optional<std::string> _launcherIconPath() REQUIRES(platform::MAIN_THREAD);
  // The icon step after it: marks the record's launcher as trusted for the
  // desktops.
  void setImageInMainThread(const DiskRef& disk) REQUIRES(platform::MAIN_THREAD);

  const SystemVersionQuery systemVersion_;
  const std::optional<std::string> openerProgram_;
  std::unique_ptr<platform::Image> image_ GUARDED_BY(platform::MAIN_THREAD);
  bool imageLoaded_ GUARDED_BY(platform::MAIN_THREAD) = false;
};

}  // namespace quorvel
