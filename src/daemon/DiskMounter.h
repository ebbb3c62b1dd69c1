#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/Controller.h"
#include "daemon/ConfigurationFile.h"

namespace quorvel {

class DiskNotifier;
class LauncherPublisher;
struct ListenerConfiguration;
class PropertyValue;
struct PresentationSwitches;
class Server;
class ShareMounts;
class SidebarBookmarks;
class StatusFile;

namespace platform {
class NetworkChangeMonitor;
class RunLoopSource;
}  // namespace platform

// The network-change handler: compares the machine's IPv4 addresses with
// the ones the last listener set-up recorded and, when they differ and the
// daemon is not terminating, builds the listeners anew. `info` is the
// daemon object.
void NetworkInterfaceNotificationCallback(platform::NetworkChangeMonitor* monitor, void* info);

// True when the current address list differs from the recorded one (none
// counts as empty) as a set: order and repeats do not matter.
bool localAddressListsDiffer(const std::optional<std::vector<std::string>>& recorded,
                             const std::vector<std::string>& current);

// The daemon object. It reads the configuration file, builds one UDP
// endpoint per configured group entry (joined to its group on every local
// IPv4 address when the configuration asks for it, delivering to the
// controller), keeps the memberships alive with a repeating refresh, and
// rebuilds everything when the machine's IPv4 addresses change.
//
// Threads: the main thread only. The set-up, the refresh timer, the watcher
// and the endpoints all run from the main run loop, one at a time, so
// nothing here is locked.
//
// Ownership: the daemon owns the endpoint list and through it the
// endpoints; removing one from the list destroys and thereby stops it. It
// shares the controller with the controller's event-processing thread. The
// refresh timer and the watcher refer back to the daemon without holding
// it; both are stopped before the daemon goes.
//
// Tests reach the private steps through DiskMounterTestPeer.
class DiskMounter {
 public:
  using ServerList = std::vector<std::unique_ptr<Server>>;

  // verbose: the controller also logs every datagram it accepts.
  explicit DiskMounter(bool verbose = false);
  // Gives up the controller and the endpoint list if still held and stops
  // the watcher; after run() has returned there is nothing left to do.
  ~DiskMounter();
  DiskMounter(const DiskMounter&) = delete;
  DiskMounter& operator=(const DiskMounter&) = delete;

  // The daemon's working life on the main thread: builds the listeners,
  // serves the main run loop until termination, tears down. Always false.
  bool run();
  // Withdraws every desktop launcher through the controller.
  void systemWillTerminate();

  const std::shared_ptr<ServerList>& serverArray() const { return serverArray_; }
  void setServerArray(std::shared_ptr<ServerList> servers) { serverArray_ = std::move(servers); }
  const std::shared_ptr<Controller>& controller() const { return controller_; }
  void setController(std::shared_ptr<Controller> controller) {
    controller_ = std::move(controller);
  }
  // The status file that the daemon keeps up to date while it runs, and
  // removes at the end of its teardown; set before run(). None: no file.
  void setStatusFile(std::shared_ptr<StatusFile> statusFile) { statusFile_ = std::move(statusFile); }
  const std::optional<std::vector<std::string>>& localIpAddresses() const {
    return localIpAddresses_;
  }
  void setLocalIpAddresses(std::optional<std::vector<std::string>> addresses) {
    localIpAddresses_ = std::move(addresses);
  }

  // The refresh period in seconds as the last set-up read it.
  int64_t IGMPMembershipRefreshRate() const { return IGMPMembershipRefreshRate_; }
  // The refresh timer; none when the period read is not positive.
  const platform::RunLoopSource* IGMPMembershipRefreshTimer() const {
    return IGMPMembershipRefreshTimer_.get();
  }
  // The network watcher; present exactly while it runs.
  platform::NetworkChangeMonitor* networkWatcher() const { return networkWatcher_.get(); }

  // The longest refresh period the run loop's timers can take, in seconds
  // (a little over 49 days); a longer configured period is cut to it.
  static constexpr int64_t MAXIMUM_REFRESH_TIMER_PERIOD = 4294967;
  // The most [group, port] entries that make listeners; the rest are
  // logged as ignored. The shipped file has one. Each listener takes a
  // descriptor, and the launchers' work needs its own.
  static constexpr size_t MAXIMUM_LISTENERS = 64;

  // What became of one listener (DiskMounter.cpp).
  struct ListenerOutcome;

 private:
  friend class DiskMounterTestPeer;
  friend void NetworkInterfaceNotificationCallback(platform::NetworkChangeMonitor* monitor,
                                                   void* info);

  // The configuration: the user's file when it holds at least one entry,
  // else the local one (possibly empty), else none.
  std::optional<PropertyValue> _getConfigDictionary() const;
  // Builds the listeners from the configuration anew: reads the file, has
  // the controller load the launcher icon anew, re-creates the refresh timer
  // and replaces every endpoint. Expects the controller and the endpoint
  // list to exist. Says which file it used and what is wrong with it (only
  // when that differs from what the last set-up said), then one line for
  // each listener once its joins are done, and an error when no listener
  // runs at all.
  void _initializeServers();
  // The same with the configuration already read, step by step below.
  void _initializeServers(const ConfigurationFile::Reading& reading);
  // Says which file the set-up uses and what is wrong with it, unless the
  // last set-up said the same; true when it said something.
  bool _reportConfiguration(const ConfigurationFile::Reading& reading);
  // Keeps the refresh period and makes the refresh timer anew.
  void _restartRefreshTimer(int64_t refreshRate);
  // Replaces every endpoint with one per entry, joined where the
  // configuration asks for it, and records the addresses it saw.
  std::vector<ListenerOutcome> _startListeners(const ListenerConfiguration& listeners);
  // The listeners in the status file, then one line for each, and an
  // error when none runs.
  void _reportListeners(const ConfigurationFile::Reading& reading,
                        const std::vector<ListenerOutcome>& outcomes,
                        bool configurationReportChanged);
  // Every way of showing a disk, from the configuration's switches.
  std::vector<Controller::Options::Presentation> _makePresenters(const PresentationSwitches& ways);
  // Drops and joins again every membership that an endpoint has on record.
  void _refreshIGMPMembership();
  // The machine's IPv4 addresses other than 0.0.0.0 and "127.0.0.1", in the
  // system's order; empty when they cannot be read.
  std::vector<std::string> _getLocalIPAdresses() const;
  // Starts following address changes; false (and logged) when it cannot.
  bool _startNetworkInterfaceChangeNotifier();
  // Stops following address changes; any number of times.
  void _stopNetworkInterfaceChangeNotifier();

  std::shared_ptr<ServerList> serverArray_;
  std::shared_ptr<Controller> controller_;
  std::unique_ptr<platform::NetworkChangeMonitor> networkWatcher_;
  // The address list of the last set-up.
  std::optional<std::vector<std::string>> localIpAddresses_;
  int64_t IGMPMembershipRefreshRate_ = 0;
  bool verbose_ = false;
  std::unique_ptr<platform::RunLoopSource> IGMPMembershipRefreshTimer_;
  std::shared_ptr<StatusFile> statusFile_;
  // Told at the end, so that every notification still shown is closed.
  std::shared_ptr<DiskNotifier> notifier_;
  // The sidebar's bookmarks: their file is watched while the daemon runs.
  std::shared_ptr<SidebarBookmarks> sidebar_;
  // The launcher's way, for the icon that each set-up reads anew.
  std::shared_ptr<LauncherPublisher> launchers_;
  // The shares' mounts: the teardown waits for their unmounts.
  std::shared_ptr<ShareMounts> shareMounts_;
  // What the last set-up said about the configuration, so that a rebuild
  // with the same file says nothing again.
  std::vector<std::string> lastConfigurationReport_;
  bool lastSetUpHadNoListener_ = false;
};

// The one daemon object of the process, set by main before run().
extern DiskMounter* mounter;

}  // namespace quorvel
