#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/PropertyValue.h"
#include "controller/Controller.h"
#include "controller/ControllerTestPeer.h"
#include "daemon/DiskMounter.h"
#include "daemon/DiskMounterTestPeer.h"
#include "net/Server.h"
#include "platform/FileManager.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/SocketSource.h"
#include "support/LauncherWay.h"
#include "support/NetNamespace.h"
#include "support/TempHome.h"
#include "support/Udp.h"

namespace quorvel::daemontest {

using Addresses = std::vector<std::string>;

inline PropertyValue text(const std::string& value) { return PropertyValue::fromString(value); }
inline PropertyValue integer(int64_t value) { return PropertyValue::fromInteger(value); }
inline PropertyValue flag(bool value) { return PropertyValue::fromBoolean(value); }
inline PropertyValue list(PropertyValue::Array elements) {
  return PropertyValue::fromArray(std::move(elements));
}
inline PropertyValue entry(const std::string& group, int64_t port) {
  return list({text(group), integer(port)});
}
inline PropertyValue dictionary(PropertyValue::Dictionary entries) {
  return PropertyValue::fromDictionary(std::move(entries));
}

// A daemon object with a controller that runs no thread and an empty
// endpoint list, as run() prepares them, in a temporary home.
class DiskMounterFixture : public testkit::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    Controller::Options options;
    options.startEventThread = false;
    testkit::addLauncherWay(options);
    controller_ = Controller::create(options);
    ASSERT_NE(controller_, nullptr);
    mounter_ = std::make_unique<DiskMounter>();
    mounter_->setController(controller_);
    mounter_->setServerArray(std::make_shared<DiskMounter::ServerList>());
  }
  void TearDown() override {
    mounter_.reset();
    controller_.reset();
    TempHome::TearDown();
  }

  std::string userConfigPath() const { return userSupport() + "/Quorvel Config.plist"; }
  std::string localConfigPath() const { return localSupport() + "/Quorvel Config.plist"; }

  static void writeRaw(const std::string& path, const std::string& bytes) {
    std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_TRUE(platform::FileManager::createDirectory(folder));
    testkit::writeFile(path, bytes);
  }
  static void writeConfig(const std::string& path, const PropertyValue& value,
                          platform::PropertyListFormat format = platform::PropertyListFormat::XML) {
    std::optional<std::string> bytes = platform::serializePropertyList(value, format);
    ASSERT_TRUE(bytes);
    writeRaw(path, *bytes);
  }
  void writeUserConfig(const PropertyValue& value) { writeConfig(userConfigPath(), value); }

  DiskMounter::ServerList& servers() { return *mounter_->serverArray(); }
  std::vector<uint64_t> ports() {
    std::vector<uint64_t> result;
    for (const auto& server : servers()) result.push_back(server->port());
    return result;
  }

  // The controller's and the daemon object's private steps.
  ControllerTestPeer peer() { return ControllerTestPeer(controller_); }
  DiskMounterTestPeer steps() { return DiskMounterTestPeer(*mounter_); }

  std::shared_ptr<Controller> controller_;
  std::unique_ptr<DiskMounter> mounter_;
};

// Joins or leaves behind an endpoint's back.
inline bool rawMembership(Server& server, int option, const std::string& group,
                          const std::string& address) {
  return testkit::setMembership(server.socketSource()->native(), option, group, address);
}

inline std::string dropRefused(const std::string& group, const std::string& address,
                               uint64_t port) {
  return "Server cannot drop multicast group " + group + " (source addr " + address +
         ") at port " + std::to_string(port);
}

}  // namespace quorvel::daemontest
