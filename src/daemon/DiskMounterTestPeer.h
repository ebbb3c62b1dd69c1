#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/PropertyValue.h"
#include "daemon/DiskMounter.h"

namespace quorvel {

// The door to a daemon object's private steps for tests: each call runs one
// step on its own, on the main thread, as the daemon's run loop would. The
// daemon never uses it. A peer refers to its daemon object without holding
// it; the caller keeps the object alive.
class DiskMounterTestPeer {
 public:
  explicit DiskMounterTestPeer(DiskMounter& mounter) : mounter_(mounter) {}

  std::optional<PropertyValue> _getConfigDictionary() const {
    return mounter_._getConfigDictionary();
  }
  void _initializeServers() { mounter_._initializeServers(); }
  void _refreshIGMPMembership() { mounter_._refreshIGMPMembership(); }
  std::vector<std::string> _getLocalIPAdresses() const { return mounter_._getLocalIPAdresses(); }
  bool _startNetworkInterfaceChangeNotifier() {
    return mounter_._startNetworkInterfaceChangeNotifier();
  }
  void _stopNetworkInterfaceChangeNotifier() { mounter_._stopNetworkInterfaceChangeNotifier(); }

 private:
  DiskMounter& mounter_;
};

}  // namespace quorvel
