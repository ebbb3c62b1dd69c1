#include "daemon/DiskMounter.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include "controller/Controller.h"
#include "daemon/ConfigurationFile.h"
#include "daemon/ListenerConfiguration.h"
#include "daemon/PresentationSwitches.h"
#include "log/Logger.h"
#include "net/Server.h"
#include "platform/Mutex.h"
#include "platform/NetworkChangeMonitor.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "presentation/DiskNotifier.h"
#include "presentation/SidebarBookmarks.h"

namespace quorvel {

DiskMounter* mounter = nullptr;

bool localAddressListsDiffer(const std::optional<std::vector<std::string>>& recorded,
                             const std::vector<std::string>& current) {
  static const std::vector<std::string> NONE;
  const std::vector<std::string>& before = recorded ? *recorded : NONE;
  if (before.size() != current.size()) return true;
  for (const std::string& address : before) {
    if (std::find(current.begin(), current.end(), address) == current.end()) return true;
  }
  return false;
}

std::vector<std::string> localIPAddressesFromInterfaces(const ifaddrs* interfaces) {
  std::vector<std::string> addresses;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    uint32_t host = ntohl(address->sin_addr.s_addr);
    if (host == 0) continue;
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (host >> 24) & 0xFF, (host >> 16) & 0xFF,
                  (host >> 8) & 0xFF, host & 0xFF);
    if (std::string(text) == "127.0.0.1") continue;
    addresses.emplace_back(text);
  }
  return addresses;
}

void NetworkInterfaceNotificationCallback(platform::NetworkChangeMonitor* /*monitor*/,
                                          void* info) {
  auto* daemon = static_cast<DiskMounter*>(info);
  std::vector<std::string> current = daemon->_getLocalIPAdresses();
  if (!localAddressListsDiffer(daemon->localIpAddresses(), current)) return;
  if (gSystemWillTerminate.load()) return;
  daemon->_initializeServers();
}

DiskMounter::DiskMounter() = default;

std::optional<platform::PropertyValue> DiskMounter::_getConfigDictionary() const {
  return ConfigurationFile::read();
}

void DiskMounter::_initializeServers() { _initializeServers(_getConfigDictionary()); }

void DiskMounter::_initializeServers(const std::optional<platform::PropertyValue>& config) {
  const ListenerConfiguration listeners = ListenerConfiguration::read(config);
  // The icon is read with the configuration, once, and serves every
  // publication until the next set-up.
  // The set-up runs on the main thread, as all of the daemon object does.
  platform::onMainThread();
  if (controller_) controller_->reloadImage();

  IGMPMembershipRefreshRate_ = listeners.refreshRate;

  if (IGMPMembershipRefreshTimer_) {
    IGMPMembershipRefreshTimer_->invalidate();
    IGMPMembershipRefreshTimer_.reset();
  }
  // A period of 0 or below (also what a missing or unreadable value gives)
  // would drop and join the groups back to back: no refresh then.
  if (IGMPMembershipRefreshRate_ > 0) {
    int64_t period = std::min(IGMPMembershipRefreshRate_, MAXIMUM_REFRESH_TIMER_PERIOD);
    IGMPMembershipRefreshTimer_ = platform::RunLoop::current().addRepeatingTimer(
        static_cast<double>(period), [this] { _refreshIGMPMembership(); });
  }

  // The old endpoints go first, each closing its socket, so that the new
  // ones can bind the same ports.
  if (!serverArray_) serverArray_ = std::make_shared<ServerList>();
  serverArray_->clear();

  for (const ListenerConfiguration::Entry& entry : listeners.entries) {
    auto server = std::make_unique<Server>();
    // A refused or failed start is logged by the endpoint; it stays listed,
    // stopped, like every other.
    server->startOnPort(entry.port);
    if (listeners.joinIGMP) {
      localIpAddresses_ = _getLocalIPAdresses();
      for (const std::string& address : *localIpAddresses_) {
        server->joinMulticastGroup(entry.group, address);
      }
    }
    server->setDelegate(controller_);
    serverArray_->push_back(std::move(server));
  }
}

void DiskMounter::_refreshIGMPMembership() {
  if (!serverArray_) return;
  for (const std::unique_ptr<Server>& server : *serverArray_) {
    const std::optional<std::string> group = server->multicastGroup();
    // The drop and the join rewrite the endpoint's own list.
    const std::vector<std::string> addresses = server->multicastSourceAddresses();
    if (!group) continue;
    for (const std::string& address : addresses) {
      server->dropMulticastGroup(*group, address);
      server->joinMulticastGroup(*group, address);
    }
  }
}

std::vector<std::string> DiskMounter::_getLocalIPAdresses() const {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return {};
  std::vector<std::string> addresses = localIPAddressesFromInterfaces(interfaces);
  freeifaddrs(interfaces);
  return addresses;
}

bool DiskMounter::_startNetworkInterfaceChangeNotifier() {
  std::string whyNot;
  auto monitor = platform::NetworkChangeMonitor::start(
      platform::RunLoop::current(),
      [this] { NetworkInterfaceNotificationCallback(networkWatcher_.get(), this); },
      &whyNot);
  if (!monitor) {
    Logger::logMessage("Address watcher could not be started: " + whyNot, LOG_TYPE_ERROR);
    return false;
  }
  networkWatcher_ = std::move(monitor);
  return true;
}

void DiskMounter::_stopNetworkInterfaceChangeNotifier() {
  if (!networkWatcher_) return;
  networkWatcher_->invalidate();
  networkWatcher_.reset();
}

DiskMounter::~DiskMounter() {
  // After run() there is nothing left: both fields are none and the
  // watcher is stopped, so this changes nothing and logs nothing.
  controller_.reset();
  serverArray_.reset();
  _stopNetworkInterfaceChangeNotifier();
}

bool DiskMounter::run() {
  // The ways of showing a disk are chosen once, at start.
  const std::optional<platform::PropertyValue> config = _getConfigDictionary();
  const PresentationSwitches ways = PresentationSwitches::read(config);
  Controller::Options options;
  options.desktopLaunchers = ways.desktopLaunchers;
  options.presenters.push_back({std::make_shared<SidebarBookmarks>(), ways.sidebarBookmarks});
  platform::onMainThread();
  if (ways.notifications) options.presenters.push_back({DiskNotifier::create(), true});
  setController(Controller::create(std::move(options)));
  // Before any listener exists, so no publication of this run can be hit.
  controller_->removeLeftoverLaunchers();
  setServerArray(std::make_shared<ServerList>());
  _initializeServers(config);
  _startNetworkInterfaceChangeNotifier();

  // Blocks until a source was served; the termination sequence, run by the
  // wake-up source, sets the flag.
  while (!gSystemWillTerminate.load()) platform::RunLoop::main().runOnce();

  // Membership refresh first, then rebuilds, then intake; the launchers
  // next, and the controller last.
  if (IGMPMembershipRefreshTimer_) IGMPMembershipRefreshTimer_->invalidate();
  IGMPMembershipRefreshTimer_.reset();
  _stopNetworkInterfaceChangeNotifier();
  serverArray_->clear();
  setServerArray(nullptr);
  controller_->unmountAll();
  // A publication that stored its launcher but was still waiting for this
  // thread when termination began never enters the list, and the main loop
  // will not serve it again: remove such launchers so that none outlives us.
  controller_->removeInterruptedLaunchers();
  setController(nullptr);
  return false;
}

void DiskMounter::systemWillTerminate() { controller_->unmountAll(); }

}  // namespace quorvel
