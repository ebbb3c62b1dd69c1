#include "controller/Controller.h"

#include <string_view>

#include "events/EventParser.h"
#include "platform/SystemVersion.h"

namespace quorvel {

std::atomic<bool> gSystemWillTerminate{false};

Controller::Options::Options()
    : clock([] { return std::chrono::system_clock::now(); }),
      systemVersion(&platform::systemVersion) {}

Controller::Controller(Options options) : options_(std::move(options)) {}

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
  diskEventQueue_.enqueue(std::move(disk));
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
  for (const DiskRef& waiting : diskEventQueue_.elements()) {
    if (waiting->isEqual(*disk)) return false;
  }
  return true;
}

DiskRef Controller::_findMountedInternalDisk(const DiskRef& disk) const {
  if (!disk || !disk->uuid()) return nullptr;
  std::lock_guard<std::mutex> guard(listLock_);
  for (const DiskRef& listed : mountedDisks_) {
    if (listed->uuid() == disk->uuid()) return listed;
  }
  return nullptr;
}

std::vector<DiskRef> Controller::mountedDisks() const {
  std::lock_guard<std::mutex> guard(listLock_);
  return mountedDisks_;
}

}  // namespace quorvel
