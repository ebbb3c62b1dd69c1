// PLACEHOLDER: the event-processing thread, the drain and the expiry check
// are being written; these stubs only keep the library linkable.
#include "controller/Controller.h"

#include <cstdlib>

namespace quorvel {

void Controller::startEventThread() {}
void Controller::_startDiskEventHandler() { std::abort(); }
void Controller::_processNextDiskEvent() {}
bool Controller::_isDiskMounted(const DiskRef&) const { return false; }
bool Controller::_shouldDiskRemounted(const DiskRef&) const { return false; }
void Controller::_updateDiskUpdateTime(const DiskRef&) {}
void Controller::unmountAll() {}
void Controller::_checkUpdateTimesAndUnmountDisksIfNecessary() {}

}  // namespace quorvel
