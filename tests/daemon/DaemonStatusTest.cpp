// The status file's form and what quorvel --status makes of it.

#include "daemon/DaemonStatus.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

DaemonStatus sample() {
  DaemonStatus status;
  status.pid = 4242;
  status.version = "0.1.0";
  status.desktop = "/home/me/Schreibtisch";
  status.written = 1800000000.25;
  status.configuration = "/etc/xdg/Quorvel/Quorvel Config.plist";
  status.folders = {"/home/me/.config/Quorvel", "/etc/xdg/Quorvel"};
  status.listeners = {{"239.255.77.77", 47077, true, {"10.0.0.5", "192.168.1.3"}, "joined on 10.0.0.5, 192.168.1.3", ""},
                      {"239.255.77.78", 80, false, {}, "not running: its socket cannot be created: Permission denied", ""},
                      {"239.255.77.79", 0, false, {}, "not running: the port is not a number", "a\tb"}};
  status.problems = {{"desktop-not-writable", "/home/me/Schreibtisch", "Read-only file system", 30},
                     {"configuration-ignored", "/etc/xdg/Quorvel/Quorvel Config.plist", "it\nis garbage", 0}};
  // A label is whatever the box sent: tabs, line feeds, escapes and bytes
  // that are no UTF-8 must survive the file and stay inert on output.
  status.disks = {{"Photos", "10.0.0.20", "u-1", "Photos.desktop", 1800000000.0, 1800000120.0},
                  {"a\tb\nc\\d\x01\xff\"", "box.local", "u-2", "", 1799999990.0, 1800000110.0}};
  return status;
}

TEST(DaemonStatus, TheFileFormKeepsEveryFieldWhole) {
  const DaemonStatus status = sample();
  const std::string text = status.serialize();
  std::optional<DaemonStatus> back = DaemonStatus::parse(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(back->serialize(), text);
  EXPECT_EQ(back->disks.at(1).label, status.disks.at(1).label);
  EXPECT_EQ(back->listeners.at(0).joined, status.listeners.at(0).joined);
  // A port written as a text comes back as written, reading as port 0.
  EXPECT_EQ(back->listeners.at(2).portText, "a\tb");
  EXPECT_EQ(back->listeners.at(2).port, 0);
  EXPECT_EQ(back->problems.at(0).error, 30);
  EXPECT_EQ(back->problems.at(1).reason, "it\nis garbage");
  EXPECT_EQ(back->configuration, status.configuration);

  // Half a file, another file, or a record of an unknown kind: not a status.
  for (const std::string& broken :
       {text.substr(0, text.size() / 2), std::string("port = 47077\n"), std::string(),
        text + "disk\tonly two\n", text + "surprise\tx\n", text + "version\t\\q\n"}) {
    EXPECT_FALSE(DaemonStatus::parse(broken)) << broken;
  }
}

TEST(DaemonStatus, TextShowsEachDiskAndControlBytesVisibly) {
  const std::string text = sample().renderText(1800000030.0);
  for (const std::string& line : std::vector<std::string>{
           "Quorvel 0.1.0 is running (process 4242) for the desktop folder /home/me/Schreibtisch\n",
           "Configuration: /etc/xdg/Quorvel/Quorvel Config.plist\n",
           "  group 239.255.77.78 port 80: not running: its socket cannot be created: Permission denied\n",
           "Disks: 2\n",
           "(30 s ago), expires in 90 s\n",
           "  a\\x09b\\x0ac\\d\\x01\xff\" on box.local, launcher none, last report ",
           "(40 s ago), expires in 80 s\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // An expired disk waiting for the next check shows 0, not a negative time.
  EXPECT_NE(sample().renderText(1800000500.0).find("expires in 0 s\n"), std::string::npos);
}

TEST(DaemonStatus, JsonStringsStayValidWhateverTheBytes) {
  struct Case {
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"quote \" and \\", "\"quote \\\" and \\\\\""},
      {"tab\tline\n", "\"tab\\u0009line\\u000a\""},
      {"Schreibtisch \xc3\xa4", "\"Schreibtisch \xc3\xa4\""},  // UTF-8 stays
      {"latin \xe4", "\"latin \\u00e4\""},                      // a stray byte does not
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.text;
}

}  // namespace
}  // namespace quorvel
