// The list is handed out after each change, for the daemon's status file:
// after a drain turn that handled events and after an expiry check that
// withdrew disks, with the time on the controller's own clock; not after
// turns that changed nothing.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/ProcessingFixture.h"
#include "log/LogText.h"
#include "support/LauncherWay.h"

namespace quorvel::testkit {
namespace {

class ListReportTest : public TempHome {
 protected:
  struct Report {
    std::vector<std::string> labels;
    Date time;
  };

  void SetUp() override {
    TempHome::SetUp();
    Controller::Options options;
    options.clock = [clock = clock_] { return clock->now(); };
    options.startEventThread = false;
    options.mountedDisksChanged = [this](const std::vector<DiskRef>& listed, Date now) {
      Report report{{}, now};
      for (const DiskRef& disk : listed) report.labels.push_back(describe(disk->label()));
      reports_.push_back(report);
    };
    testkit::addLauncherWay(options);
    controller_ = Controller::create(options);
    ASSERT_NE(controller_, nullptr);
  }
  void TearDown() override {
    if (controller_) controller_->unmountAll();
    TempHome::TearDown();
  }
  ControllerTestPeer peer() { return ControllerTestPeer(controller_); }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<Controller> controller_;
  std::vector<Report> reports_;
};

TEST_F(ListReportTest, EachChangeOfTheListIsHandedOutOnce) {
  peer()._processNextDiskEvent();
  EXPECT_TRUE(reports_.empty());

  peer().diskEventQueue().enqueue(mounted("u1", "Photos"));
  peer().diskEventQueue().enqueue(mounted("u2", "Backup"));
  peer()._processNextDiskEvent();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].labels, (std::vector<std::string>{"Photos", "Backup"}));
  EXPECT_EQ(reports_[0].time, clock_->now());

  // A check that finds every disk young enough hands out nothing.
  clock_->advance(std::chrono::seconds(60));
  peer()._checkUpdateTimesAndUnmountDisksIfNecessary();
  EXPECT_EQ(reports_.size(), 1u);

  // A refresh is a change too: the disk's last report moved.
  peer().diskEventQueue().enqueue(status("u1", "Photos"));
  peer()._processNextDiskEvent();
  ASSERT_EQ(reports_.size(), 2u);

  clock_->advance(std::chrono::seconds(61));
  peer()._checkUpdateTimesAndUnmountDisksIfNecessary();
  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_[2].labels, std::vector<std::string>{"Photos"});
  EXPECT_EQ(reports_[2].time, clock_->now());
}

}  // namespace
}  // namespace quorvel::testkit
