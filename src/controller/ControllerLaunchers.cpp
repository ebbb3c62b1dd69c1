// PLACEHOLDER: publication, removal and the icon step are being written;
// these stubs only keep the library linkable.
#include "controller/Controller.h"

namespace quorvel {

namespace platform {
class Image {};
}  // namespace platform

std::optional<std::string> Controller::_getAliasPathForDisk(const Disk&) const { return {}; }
void Controller::_mountDisk(const DiskRef&) {}
void Controller::_unmountDisk(const DiskRef&) {}
void Controller::_deleteAliasAtPath(const std::string&) {}
bool Controller::SnowLeopardAndAbove() const { return options_.systemVersion() > 0x105F; }
std::optional<std::string> Controller::_encodeURLString(const std::string&) const { return {}; }
void Controller::runApplescript(const std::string&) {}
std::unique_ptr<platform::Image> Controller::_getImage() { return nullptr; }
void Controller::setImageInMainThread(const DiskRef&) {}
void Controller::removeInterruptedLaunchers() {}

}  // namespace quorvel
