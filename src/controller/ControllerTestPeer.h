#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/Mutex.h"
#include "controller/Controller.h"

namespace quorvel {

// The door to a controller's private steps for tests, benchmarks and fuzz
// targets: each call runs one step on its own, as the controller's threads
// would. The daemon never uses it. A peer refers to its controller without
// holding it; the caller keeps the controller alive.
class ControllerTestPeer {
 public:
  explicit ControllerTestPeer(Controller& controller) : controller_(controller) {}
  explicit ControllerTestPeer(const std::shared_ptr<Controller>& controller)
      : controller_(*controller) {}

  // Intake.
  std::optional<Controller::Refusal> _whyInvalid(const DiskRef& disk) const {
    return controller_._whyInvalid(disk);
  }
  bool _isUniqueEvent(const DiskRef& disk) const { return controller_._isUniqueEvent(disk); }
  bool _canListAnotherDisk(const DiskRef& disk) { return controller_._canListAnotherDisk(disk); }
  DiskRef _findMountedInternalDisk(const DiskRef& disk) const {
    return controller_._findMountedInternalDisk(disk);
  }
  Queue& diskEventQueue() { return controller_.diskEventQueue_; }

  // Event processing.
  void _processNextDiskEvent() { controller_._processNextDiskEvent(); }
  bool _isDiskMounted(const DiskRef& disk) const { return controller_._isDiskMounted(disk); }
  bool _shouldDiskRemounted(const DiskRef& disk) const {
    return controller_._shouldDiskRemounted(disk);
  }
  void _updateDiskUpdateTime(const DiskRef& disk) { controller_._updateDiskUpdateTime(disk); }
  void _checkUpdateTimesAndUnmountDisksIfNecessary() {
    controller_._checkUpdateTimesAndUnmountDisksIfNecessary();
  }
  void _catchUpAfterPause() { controller_._catchUpAfterPause(); }
  void _mountDisk(const DiskRef& disk) { controller_._mountDisk(disk); }
  void _unmountDisk(const DiskRef& disk, RemovalReason reason = RemovalReason::UNMOUNTED) {
    controller_._unmountDisk(disk, reason);
  }

 private:
  Controller& controller_;
};

}  // namespace quorvel
