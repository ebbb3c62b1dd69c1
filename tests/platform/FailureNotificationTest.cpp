// quorvel-open's failure notice, sent to a fake notification service on a
// private session bus: the body is markup only for a server that reads
// markup, and every text reaches the bus as valid UTF-8.

#include "platform/FailureNotification.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeNotifications.h"
#include "support/SessionBus.h"
#include "support/TempHome.h"

namespace quorvel::platform {
namespace {

class FailureNotificationTest : public testkit::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    if (HasFatalFailure()) return;
    std::string whyNot;
    if (!bus_.start(&whyNot)) GTEST_SKIP() << whyNot;
  }

  testkit::SessionBus bus_;
};

TEST_F(FailureNotificationTest, TheBodyIsMarkupOnlyWhereTheServerReadsIt) {
  const std::string body = "Tom & Jerry's <share> \"x\"";
  struct Case {
    std::vector<std::string> capabilities;
    std::string body;
  };
  const Case cases[] = {
      {{"body"}, body},
      {{"actions"}, body},
      {{"body", "body-markup"}, "Tom &amp; Jerry&apos;s &lt;share&gt; &quot;x&quot;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    testkit::FakeNotifications service(bus_.address(), c.capabilities);
    ASSERT_TRUE(service.ready());
    std::string whyNot;
    ASSERT_TRUE(FailureNotification::send("Could not open A&B", body, &whyNot)) << whyNot;
    const std::vector<testkit::FakeNotifications::Notify> sent = service.notifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].summary, "Could not open A&B");
    EXPECT_EQ(sent[0].body, c.body);
  }
}

TEST_F(FailureNotificationTest, TextsThatAreNotUtf8ReachTheServerMadeValid) {
  testkit::FakeNotifications service(bus_.address(), {"body", "body-markup"});
  ASSERT_TRUE(service.ready());
  std::string whyNot;
  ASSERT_TRUE(FailureNotification::send("Could not open caf\xE9", "bad \xC0\x80 & \xED\xA0\x80",
                                        &whyNot))
      << whyNot;
  const std::vector<testkit::FakeNotifications::Notify> sent = service.notifications();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].summary, "Could not open caf\xEF\xBF\xBD");
  EXPECT_EQ(sent[0].body,
            "bad \xEF\xBF\xBD\xEF\xBF\xBD &amp; \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quorvel::platform
