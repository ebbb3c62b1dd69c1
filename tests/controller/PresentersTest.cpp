// The controller shows and takes back each disk through every way it was
// given, switched on or off, in one loop: no way is special, the launcher
// included.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/Controller.h"
#include "controller/ControllerTestPeer.h"
#include "presentation/DiskPresenter.h"
#include "support/Disks.h"
#include "support/TempHome.h"

namespace quorvel {
namespace {

// A way that writes down what it is asked to do.
class RecordingPresenter : public DiskPresenter {
 public:
  explicit RecordingPresenter(bool refuses = false) : refuses_(refuses) {}
  bool publish(const DiskRef& disk) override {
    add("publish " + *disk->label());
    return !refuses_;
  }
  void withdraw(const DiskRef& listed, RemovalReason reason) override {
    add(std::string(reason == RemovalReason::DAEMON_STOPPED ? "stop " : "withdraw ") +
        *listed->label());
  }
  void removeLeftovers() override { add("sweep"); }
  void removeInterrupted(const DiskRef& disk) override { add("interrupted " + *disk->label()); }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }

 private:
  void add(const std::string& call) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(call);
  }
  const bool refuses_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

DiskRef event(const std::string& name, const std::string& uuid, const std::string& label) {
  return testkit::makeDisk(name, "00:11:22:33:44:55", "10.0.0.5", uuid, label);
}

class PresentersTest : public testkit::TempHome {};

TEST_F(PresentersTest, EveryEnabledWayFollowsTheListAndSwitchedOffOnesOnlySweep) {
  auto on = std::make_shared<RecordingPresenter>();
  auto off = std::make_shared<RecordingPresenter>();
  Controller::Options options;
  options.startEventThread = false;
  options.presenters = {{on, true}, {off, false}};
  auto controller = Controller::create(options);
  ControllerTestPeer peer(controller);

  controller->removeLeftovers();
  peer._mountDisk(event("disk_mounted", "1", "USB"));
  // Published anew under a new label: the old one goes first.
  peer._unmountDisk(event("disk_status", "1", "USB"));
  peer._mountDisk(event("disk_status", "1", "Renamed"));
  peer._mountDisk(event("disk_mounted", "2", "Photos"));
  peer._unmountDisk(event("disk_unmounted", "9", "Unknown"));
  controller->unmountAll();
  peer._mountDisk(event("disk_mounted", "3", "Late"));
  controller->removeInterrupted();

  EXPECT_EQ(on->calls(), (std::vector<std::string>{"sweep", "publish USB", "withdraw USB",
                                                   "publish Renamed", "publish Photos",
                                                   "stop Renamed", "stop Photos", "publish Late",
                                                   "interrupted Late"}));
  EXPECT_EQ(off->calls(), std::vector<std::string>{"sweep"});
}

// A way that refuses the disk keeps it unlisted and the ways after it unasked.
TEST_F(PresentersTest, RefusedDiskIsNotListedAndLaterWaysAreNotAsked) {
  auto refusing = std::make_shared<RecordingPresenter>(true);
  auto later = std::make_shared<RecordingPresenter>();
  Controller::Options options;
  options.startEventThread = false;
  options.presenters = {{refusing, true}, {later, true}};
  auto controller = Controller::create(options);
  ControllerTestPeer(controller)._mountDisk(event("disk_mounted", "1", "USB"));
  EXPECT_TRUE(controller->mountedDisks().empty());
  EXPECT_EQ(refusing->calls(), std::vector<std::string>{"publish USB"});
  EXPECT_TRUE(later->calls().empty());
}

}  // namespace
}  // namespace quorvel
