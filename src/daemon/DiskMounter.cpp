#include "daemon/DiskMounter.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "base/Mutex.h"
#include "base/PropertyValue.h"
#include "controller/Controller.h"
#include "daemon/ConfigurationFile.h"
#include "daemon/DaemonStatus.h"
#include "daemon/ListenerConfiguration.h"
#include "daemon/PresentationSwitches.h"
#include "daemon/StatusFile.h"
#include "log/LogText.h"
#include "log/Logger.h"
#include "log/ProblemReport.h"
#include "net/Server.h"
#include "platform/FileManager.h"
#include "platform/InterfaceAddresses.h"
#include "platform/NetworkChangeMonitor.h"
#include "platform/RunLoop.h"
#include "platform/SystemVersion.h"
#include "presentation/DiskNotifier.h"
#include "presentation/LauncherPublisher.h"
#include "presentation/ShareMounts.h"
#include "presentation/SidebarBookmarks.h"

namespace quorvel {

DiskMounter* mounter = nullptr;

bool localAddressListsDiffer(const std::optional<std::vector<std::string>>& recorded,
                             const std::vector<std::string>& current) {
  // As sets: an address the system lists twice, or in another order, is no
  // change.
  std::set<std::string> before;
  if (recorded) before.insert(recorded->begin(), recorded->end());
  return before != std::set<std::string>(current.begin(), current.end());
}

void NetworkInterfaceNotificationCallback(platform::NetworkChangeMonitor* /*monitor*/,
                                          void* info) {
  auto* daemon = static_cast<DiskMounter*>(info);
  std::vector<std::string> current = daemon->_getLocalIPAdresses();
  if (!localAddressListsDiffer(daemon->localIpAddresses(), current)) return;
  if (gSystemWillTerminate.load()) return;
  daemon->_initializeServers();
}

namespace {

// How long the teardown waits for the shares' unmounts.
constexpr std::chrono::seconds SHARE_UNMOUNT_WAIT(6);

std::string joined(const std::vector<std::string>& addresses) {
  std::string text;
  for (const std::string& address : addresses) text += (text.empty() ? "" : ", ") + address;
  return text;
}

}  // namespace

// What became of one listener, for its summary line and the status file.
struct DiskMounter::ListenerOutcome {
  DaemonStatus::Listener status;
  int32_t logType = LOG_TYPE_INFORMATION;
};

namespace {

DiskMounter::ListenerOutcome describeListener(const ListenerConfiguration::Entry& entry, const Server& server,
                                 bool joinIGMP, const std::vector<std::string>& addresses) {
  DiskMounter::ListenerOutcome outcome;
  DaemonStatus::Listener& status = outcome.status;
  status.group = entry.group;
  status.port = entry.port;
  status.running = server.port() != 0;
  status.joined = server.multicastSourceAddresses();
  std::vector<std::string> failed;
  for (const std::string& address : addresses) {
    if (std::find(status.joined.begin(), status.joined.end(), address) == status.joined.end()) {
      failed.push_back(address);
    }
  }
  if (!status.running) {
    outcome.logType = LOG_TYPE_ERROR;
    status.portText = entry.portText;
    status.state = !entry.portText.empty()                  ? LISTENER_NOT_A_NUMBER
                   : entry.port < 1 || entry.port > 65535 ? LISTENER_BAD_PORT
                                                          : LISTENER_NO_SOCKET +
                                                                platform::FileManager::errorText(
                                                                    server.startError());
  } else if (!joinIGMP) {
    status.state = LISTENER_NO_JOIN_IGMP;
  } else if (addresses.empty()) {
    outcome.logType = LOG_TYPE_WARNING;
    status.state = LISTENER_NO_ADDRESS;
  } else if (status.joined.empty()) {
    outcome.logType = LOG_TYPE_WARNING;
    status.state = LISTENER_NOT_JOINED + joined(failed) + ")";
  } else {
    status.state = LISTENER_JOINED + joined(status.joined);
    if (!failed.empty()) {
      outcome.logType = LOG_TYPE_WARNING;
      status.state += LISTENER_JOIN_FAILED + joined(failed);
    }
  }
  return outcome;
}

// The status file's view of a listed disk. Ages are on the controller's
// clock, which stands still while the machine sleeps; the file speaks the
// wall clock.
DaemonStatus::ListedDisk describeDisk(const Disk& disk, Date now, double wallNow) {
  DaemonStatus::ListedDisk listed;
  listed.label = disk.label().value_or("");
  listed.host = disk.ipAddress().value_or("");
  listed.uuid = disk.uuid().value_or("");
  if (std::optional<std::string> path = disk.launcherPath()) {
    listed.launcher = path->substr(path->rfind('/') + 1);
  }
  double age = 0;
  if (std::optional<Date> lastUpdate = disk.lastUpdateTime()) {
    age = std::chrono::duration<double>(now - *lastUpdate).count();
  }
  listed.lastReport = wallNow - age;
  listed.expires = listed.lastReport + DISK_EXPECTED_UPDATE_TIME_INTERVAL;
  return listed;
}

double wallClockNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DiskMounter::DiskMounter(bool verbose) : verbose_(verbose) {}

std::optional<PropertyValue> DiskMounter::_getConfigDictionary() const {
  return ConfigurationFile::read();
}

void DiskMounter::_initializeServers() {
  _initializeServers(ConfigurationFile::readReporting(ConfigurationFile::Lookup::DAEMON));
}

void DiskMounter::_initializeServers(const ConfigurationFile::Reading& reading) {
  const bool reportChanged = _reportConfiguration(reading);
  const ListenerConfiguration listeners = ListenerConfiguration::read(reading.dictionary);
  // The icon is read with the configuration, once, and serves every
  // publication until the next set-up.
  // The set-up runs on the main thread, as all of the daemon object does.
  onMainThread();
  if (launchers_) launchers_->reloadImage();
  _restartRefreshTimer(listeners.refreshRate);
  const std::vector<ListenerOutcome> outcomes = _startListeners(listeners);
  _reportListeners(reading, outcomes, reportChanged);
}

bool DiskMounter::_reportConfiguration(const ConfigurationFile::Reading& reading) {
  // Logged below when they change; they stand in the status until the
  // files are mended.
  ProblemReport::clear(PROBLEM_CONFIGURATION_IGNORED);
  for (const auto& [path, reason] : reading.ignored) {
    ProblemReport::raise({PROBLEM_CONFIGURATION_IGNORED, path, reason, 0}, "");
  }
  std::vector<std::string> report = {ConfigurationFile::summaryLine(reading)};
  report.insert(report.end(), reading.warnings.begin(), reading.warnings.end());
  if (report == lastConfigurationReport_) return false;
  Logger::logMessage(report.front(), reading.path ? LOG_TYPE_INFORMATION : LOG_TYPE_WARNING);
  for (const std::string& warning : reading.warnings) {
    Logger::logMessage(warning, LOG_TYPE_WARNING);
  }
  lastConfigurationReport_ = report;
  return true;
}

void DiskMounter::_restartRefreshTimer(int64_t refreshRate) {
  IGMPMembershipRefreshRate_ = refreshRate;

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
}

std::vector<DiskMounter::ListenerOutcome> DiskMounter::_startListeners(
    const ListenerConfiguration& listeners) {
  // The old endpoints go first, each closing its socket, so that the new
  // ones can bind the same ports.
  if (!serverArray_) serverArray_ = std::make_shared<ServerList>();
  serverArray_->clear();

  // Recorded at every set-up, joins or not: the watcher rebuilds only when
  // the addresses differ from what this set-up saw.
  localIpAddresses_ = _getLocalIPAdresses();
  const size_t taken = std::min(listeners.entries.size(), MAXIMUM_LISTENERS);
  if (taken < listeners.entries.size()) {
    Logger::logMessage("Configuration entries past the first " +
                           std::to_string(MAXIMUM_LISTENERS) + " of MulticastAddresses are ignored (" +
                           std::to_string(listeners.entries.size() - taken) + " entries)",
                       LOG_TYPE_WARNING);
  }
  std::vector<ListenerOutcome> outcomes;
  for (size_t i = 0; i < taken; ++i) {
    const ListenerConfiguration::Entry& entry = listeners.entries[i];
    auto server = std::make_unique<Server>();
    // A refused or failed start is logged by the endpoint; it stays listed,
    // stopped, like every other.
    server->startOnPort(entry.port);
    std::vector<std::string> addresses;
    if (listeners.joinIGMP) {
      addresses = *localIpAddresses_;
      for (const std::string& address : *localIpAddresses_) {
        server->joinMulticastGroup(entry.group, address);
      }
    }
    server->setDelegate(controller_);
    outcomes.push_back(describeListener(entry, *server, listeners.joinIGMP, addresses));
    serverArray_->push_back(std::move(server));
  }
  return outcomes;
}

void DiskMounter::_reportListeners(const ConfigurationFile::Reading& reading,
                                   const std::vector<ListenerOutcome>& outcomes,
                                   bool configurationReportChanged) {
  // The status first, so that whoever waits for the lines below finds it.
  if (statusFile_) {
    std::vector<DaemonStatus::Listener> states;
    for (const ListenerOutcome& outcome : outcomes) states.push_back(outcome.status);
    statusFile_->setListeners(reading.path, reading.folders, std::move(states));
  }
  // Each line comes after its listener's joins, and all of them after the
  // last listener is made: once they are out, every group is joined.
  bool anyRunning = false;
  for (const ListenerOutcome& outcome : outcomes) {
    // A port that is no number is named as written, not as the 0 it reads as.
    const std::string port = outcome.status.portText.empty()
                                 ? std::to_string(outcome.status.port)
                                 : "\"" + escapeForLog(outcome.status.portText) + "\"";
    Logger::logMessage("Listener for group " + outcome.status.group + " at port " + port + ": " +
                           outcome.status.state,
                       outcome.logType);
    anyRunning = anyRunning || outcome.status.running;
  }
  if (!anyRunning && (configurationReportChanged || !lastSetUpHadNoListener_)) {
    Logger::logMessage("No listener is running, so no disk event can arrive", LOG_TYPE_ERROR);
  }
  lastSetUpHadNoListener_ = !anyRunning;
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
  return platform::localIPAddresses();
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

std::vector<Controller::Options::Presentation> DiskMounter::_makePresenters(
    const PresentationSwitches& ways) {
  // The launcher first: it may refuse a disk when no name is free. A way
  // that is switched off is made all the same when an earlier run may have
  // left something of it to sweep; the notifications leave nothing.
  launchers_ = std::make_shared<LauncherPublisher>(&platform::systemVersion);
  sidebar_ = std::make_shared<SidebarBookmarks>();
  std::vector<Controller::Options::Presentation> presenters = {
      {launchers_, ways.desktopLaunchers},
      {sidebar_, ways.sidebarBookmarks},
  };
  if (ways.notifications) {
    notifier_ = DiskNotifier::create();
    presenters.push_back({notifier_, true});
  }
  // Always there: a share that quorvel-open mounted goes with its disk,
  // whether or not the daemon mounts shares itself.
  ShareMounts::Options mounts;
  mounts.mountOnArrival = ways.mountShares;
  mounts.guestPassword = ways.guestPassword;
  shareMounts_ = std::make_shared<ShareMounts>(mounts);
  presenters.push_back({shareMounts_, true});
  return presenters;
}

bool DiskMounter::run() {
  // The configuration is read once for the start: the ways of showing a
  // disk are chosen from it, and the first set-up builds on it.
  const ConfigurationFile::Reading configuration =
      ConfigurationFile::readReporting(ConfigurationFile::Lookup::DAEMON);
  const PresentationSwitches ways = PresentationSwitches::read(configuration.dictionary);
  Controller::Options options;
  options.verbose = verbose_;
  onMainThread();
  options.presenters = _makePresenters(ways);
  if (ways.sidebarBookmarks) sidebar_->startWatching(platform::RunLoop::main());
  if (statusFile_) {
    options.mountedDisksChanged = [statusFile = statusFile_](const std::vector<DiskRef>& listed,
                                                             Date now) {
      const double wallNow = wallClockNow();
      std::vector<DaemonStatus::ListedDisk> disks;
      for (const DiskRef& disk : listed) disks.push_back(describeDisk(*disk, now, wallNow));
      statusFile->setDisks(std::move(disks));
    };
  }
  setController(Controller::create(std::move(options)));
  // Before any listener exists, so no publication of this run can be hit.
  controller_->removeLeftovers();
  setServerArray(std::make_shared<ServerList>());
  _initializeServers(configuration);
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
  controller_->removeInterrupted();
  if (notifier_) notifier_->stop();
  // What a file manager wrote back since the main loop last ran.
  if (ways.sidebarBookmarks) sidebar_->removeReturnedLines();
  // The unmounts of the withdrawals run on threads of their own; each is
  // bounded, and so is the wait for all of them.
  shareMounts_->finish(SHARE_UNMOUNT_WAIT);
  setController(nullptr);
  if (statusFile_) statusFile_->remove();
  return false;
}

void DiskMounter::systemWillTerminate() {
  controller_->unmountAll();
  // Counts still waiting for their line get it now, before the termination
  // line.
  controller_->writePendingRefusals();
}

}  // namespace quorvel
