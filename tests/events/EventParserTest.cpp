#include "events/EventParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace quorvel {
namespace {

// The fields a parse is expected to give; nullopt is an absent field.
struct Fields {
  Text event, mac, ip, uuid, label;
};

// A case yields a record with the fields, or (with a reason) none, for
// exactly that reason.
struct ParseCase {
  const char* name;
  std::string payload;
  bool yieldsRecord;
  Fields fields;
  std::string reason = {};
};

const std::vector<ParseCase> PARSE_CASES = {
    {"all parts in order, MAC with colons",
     "event:disk_mounted;mac:00:11:22:aa:bb:cc;ip:192.168.1.5;uuid:U-1;label:Photos",
     true, {"disk_mounted", "00:11:22:aa:bb:cc", "192.168.1.5", "U-1", "Photos"}},
    {"another order gives the same record",
     "label:Photos;uuid:U-1;ip:192.168.1.5;mac:00:11:22:aa:bb:cc;event:disk_mounted",
     true, {"disk_mounted", "00:11:22:aa:bb:cc", "192.168.1.5", "U-1", "Photos"}},
    {"trailing semicolon is an ignored empty part",
     "event:no_disk;mac:m;", true, {"no_disk", "m", {}, {}, {}}},
    {"doubled semicolons are ignored", ";;event:no_disk;;mac:m;;", true,
     {"no_disk", "m", {}, {}, {}}},
    {"empty value is present and empty", "event:disk_status;label:", true,
     {"disk_status", {}, {}, {}, ""}},
    {"part without colon is ignored", "event:disk_status;label", true,
     {"disk_status", {}, {}, {}, {}}},
    {"last occurrence wins", "ip:a;event:disk_status;ip:b", true, {"disk_status", {}, "b", {}, {}}},
    {"value keeps further colons", "event:disk_mounted:extra", true,
     {"disk_mounted:extra", {}, {}, {}, {}}},
    {"line feed belongs to the last value", "event:no_disk;mac:m\n", true,
     {"no_disk", "m\n", {}, {}, {}}},
    {"line feed after a semicolon is a part without colon", "event:no_disk;mac:m;\n", true,
     {"no_disk", "m", {}, {}, {}}},
    {"values are verbatim, blanks included", "label: Big Disk ;event:x", true,
     {"x", {}, {}, {}, " Big Disk "}},
    {"NUL bytes are seven-bit text", std::string("label:a\0b", 9), true,
     {{}, {}, {}, {}, std::string("a\0b", 3)}},
    {"empty payload gives an empty record", "", true, {}},
    {"no part with a colon gives an empty record", "hello;world", true, {}},
    {"a byte of 0x80 or above does not decode", "event:no_disk;mac:\xc3\xa9", true, {}},
    {"key in another case", "event:no_disk;Label:x", false, {}, "unknown key \"Label\""},
    {"blank before the key", "event:no_disk; mac:m", false, {}, "unknown key \" mac\""},
    {"blank after the key", "event:no_disk;mac :m", false, {}, "unknown key \"mac \""},
    {"empty key", ":x;event:no_disk", false, {}, "unknown key \"\""},
    {"unknown key first", "size:1;event:no_disk;mac:m", false, {}, "unknown key \"size\""},
    {"unknown key after a good one, a line feed in it", "event:no_disk;\nmac:m", false, {},
     "unknown key \"\\nmac\""},
    {"unknown key last", "event:no_disk;mac:m;size:1", false, {}, "unknown key \"size\""},
};

TEST(EventParserTest, ParsesTheTable) {
  for (const ParseCase& c : PARSE_CASES) {
    SCOPED_TRACE(c.name);
    std::string whyNot = "(untouched)";
    DiskRef disk = EventParser::parse(c.payload, &whyNot);
    ASSERT_EQ(disk != nullptr, c.yieldsRecord);
    if (!disk) {
      EXPECT_EQ(whyNot, c.reason);
      continue;
    }
    EXPECT_EQ(whyNot, "(untouched)") << "a record comes without a reason";
    EXPECT_EQ(disk->eventName(), c.fields.event);
    EXPECT_EQ(disk->macAddress(), c.fields.mac);
    EXPECT_EQ(disk->ipAddress(), c.fields.ip);
    EXPECT_EQ(disk->uuid(), c.fields.uuid);
    EXPECT_EQ(disk->label(), c.fields.label);
    EXPECT_FALSE(disk->lastUpdateTime().has_value());
    EXPECT_EQ(disk.use_count(), 1) << "the caller must be the only holder";
  }
}

TEST(EventParserTest, ReportsMountedAndUnmountedEventsOnly) {
  struct Case {
    std::string payload;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"event:disk_mounted;mac:m;uuid:u;label:L",
       {"Received event message\nevent:disk_mounted;mac:m;uuid:u;label:L\nDisk is\n"
        "event:disk_mounted;mac:m;ip:(null);uuid:u;label:L;"}},
      {"event:disk_unmounted;mac:m;uuid:u;",
       {"Received event message\nevent:disk_unmounted;mac:m;uuid:u;\nDisk is\n"
        "event:disk_unmounted;mac:m;ip:(null);uuid:u;label:(null);"}},
      {"label:%@ %d;event:disk_mounted;ip:",
       {"Received event message\nlabel:%@ %d;event:disk_mounted;ip:\nDisk is\n"
        "event:disk_mounted;mac:(null);ip:;uuid:(null);label:%@ %d;"}},
      // Control bytes from the network cannot start a line of their own.
      {"event:disk_mounted;label:a\nFake line\r\\n;uuid:\x1b[0m",
       {"Received event message\nevent:disk_mounted;label:a\\nFake line\\r\\\\n;"
        "uuid:\\x1b[0m\nDisk is\nevent:disk_mounted;mac:(null);ip:(null);uuid:\\x1b[0m;"
        "label:a\\nFake line\\r\\\\n;"}},
      {"event:disk_status;mac:m;ip:i;uuid:u;label:L", {}},
      {"event:no_disk;mac:m", {}},
      {"event:disk_mounted;bogus:1", {}},  // no record, nothing logged
      {"mac:m", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    testkit::LogCapture log;
    EventParser::parse(c.payload);
    EXPECT_EQ(log.texts(), c.logged);
    for (const auto& entry : log.entries()) EXPECT_EQ(entry.level, testkit::LEVEL_INFORMATION);
  }
}

}  // namespace
}  // namespace quorvel
