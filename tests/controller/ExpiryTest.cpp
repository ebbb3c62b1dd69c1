// The expiry check on a fake wall clock: disks that stop reporting are
// withdrawn from the temporary desktop without waiting minutes.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/ProcessingFixture.h"

namespace quorvel::testkit {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

using ExpiryTest = ProcessingTest;

TEST_F(ExpiryTest, AnEmptyListTakesNoDateAndLogsNothing) {
  int before = clock_->calls();
  peer()._checkUpdateTimesAndUnmountDisksIfNecessary();
  EXPECT_EQ(clock_->calls(), before);
  EXPECT_EQ(log_.texts(), std::vector<std::string>{});
}

TEST_F(ExpiryTest, ADiskExpiresOnlyWhenItsAgeIsAboveTheLimit) {
  struct Case {
    Date::duration age;
    bool expires;
    const char* printed;
  };
  const Case cases[] = {
      {seconds(0), false, nullptr},
      {seconds(120), false, nullptr},
      {seconds(120) + microseconds(1), true, "120.000001"},
      {milliseconds(125500), true, "125.500000"},
      {seconds(100000), true, "100000.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age.count());
    deliver({mounted("u1", "Photos")});
    log_.clear();
    clock_->advance(c.age);

    int before = clock_->calls();
    peer()._checkUpdateTimesAndUnmountDisksIfNecessary();

    if (c.expires) {
      EXPECT_EQ(log_.texts(), std::vector<std::string>{expiryLine("Photos", c.printed)});
      EXPECT_EQ(log_.entries().at(0).level, testkit::LEVEL_INFORMATION);
      EXPECT_EQ(controller_->mountedDisks(), std::vector<DiskRef>{});
      EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(clock_->calls(), before + 1);  // one date for the whole check
      EXPECT_EQ(log_.texts(), std::vector<std::string>{});
      EXPECT_EQ(listedLabels(), std::vector<std::string>{"Photos"});
      EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{"Photos.desktop"});
    }
    controller_->unmountAll();
  }
}

TEST_F(ExpiryTest, EveryExpiredDiskIsLoggedBeforeTheFirstWithdrawal) {
  deliver({mounted("u1", "A"), mounted("u2", "B")});
  clock_->advance(seconds(100));
  deliver({mounted("u3", "C")});
  // Launchers already gone make each withdrawal log, so the order of the
  // lines shows when the withdrawals happened.
  ASSERT_TRUE(testkit::removeTree(launcherPath("A")));
  ASSERT_TRUE(testkit::removeTree(launcherPath("B")));
  log_.clear();

  clock_->advance(seconds(30));
  peer()._checkUpdateTimesAndUnmountDisksIfNecessary();

  std::vector<std::string> texts = log_.texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], expiryLine("A", "130.000000"));
  EXPECT_EQ(texts[1], expiryLine("B", "130.000000"));
  EXPECT_EQ(texts[2].rfind(DELETE_ERROR_PREFIX, 0), 0u) << texts[2];
  EXPECT_EQ(texts[3].rfind(DELETE_ERROR_PREFIX, 0), 0u) << texts[3];
  EXPECT_EQ(listedLabels(), std::vector<std::string>{"C"});
  EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{"C.desktop"});
}

TEST_F(ExpiryTest, AClockSetBackExpiresNothingUntilTheAgeExceedsTheLimitAgain) {
  Date published = clock_->now();
  deliver({mounted("u1", "Photos")});

  for (Date::duration offset : {Date::duration(-seconds(3600)), Date::duration(seconds(120))}) {
    clock_->set(published + offset);
    peer()._checkUpdateTimesAndUnmountDisksIfNecessary();
    EXPECT_EQ(listedLabels(), std::vector<std::string>{"Photos"});
  }
  EXPECT_EQ(log_.texts(), std::vector<std::string>{});

  clock_->set(published + seconds(121));
  peer()._checkUpdateTimesAndUnmountDisksIfNecessary();
  EXPECT_EQ(log_.texts(), std::vector<std::string>{expiryLine("Photos", "121.000000")});
  EXPECT_EQ(listedLabels(), std::vector<std::string>{});
}

TEST_F(ExpiryTest, AClockSetForwardExpiresEveryDiskNotRefreshedSince) {
  deliver({mounted("u1", "A"), mounted("u2", "B")});
  clock_->advance(seconds(200));
  deliver({status("u2", "B")});  // refreshed after the change
  log_.clear();

  peer()._checkUpdateTimesAndUnmountDisksIfNecessary();

  EXPECT_EQ(log_.texts(), std::vector<std::string>{expiryLine("A", "200.000000")});
  EXPECT_EQ(listedLabels(), std::vector<std::string>{"B"});
  EXPECT_EQ(launchersOnDesktop(), std::vector<std::string>{"B.desktop"});
}

// The device's reporting rhythm against the 30-second check over ten
// minutes of fake time.
TEST_F(ExpiryTest, OnlyADiskReportedLessOftenThanTheLimitComesAndGoes) {
  struct Case {
    int reportEvery;
    size_t expiries;
  };
  for (Case c : {Case{100, 0}, Case{160, 4}}) {
    SCOPED_TRACE(c.reportEvery);
    Date start = clock_->now();
    log_.clear();
    for (int t = 0; t <= 640; t += 10) {
      clock_->set(start + seconds(t));
      if (t % c.reportEvery == 0) deliver({status("u1", "Photos")});
      if (t % 30 == 0) peer()._checkUpdateTimesAndUnmountDisksIfNecessary();
    }
    size_t expiries = 0;
    size_t publications = 0;
    for (const std::string& text : log_.texts()) {
      if (text == mountedLine("Photos")) {
        ++publications;
      } else {
        // Withdrawn between 120 and 150 seconds after the last report.
        ++expiries;
        EXPECT_TRUE(text == expiryLine("Photos", "130.000000") ||
                    text == expiryLine("Photos", "140.000000") ||
                    text == expiryLine("Photos", "150.000000"))
            << text;
      }
    }
    EXPECT_EQ(expiries, c.expiries);
    EXPECT_EQ(publications, c.expiries + 1);  // each report after an expiry publishes anew
    EXPECT_EQ(listedLabels(), std::vector<std::string>{"Photos"});
    controller_->unmountAll();
    clock_->advance(seconds(1000));
  }
}

}  // namespace
}  // namespace quorvel::testkit
