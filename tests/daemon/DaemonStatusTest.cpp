// The status file's form and what quorvel --status makes of it.

#include "daemon/DaemonStatus.h"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/TextRules.h"
#include "daemon/StatusJson.h"
#include "daemon/StatusText.h"
#include "support/DaemonProcess.h"
#include "support/TemporaryHome.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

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
  const std::string text = StatusText::render(sample(), 1800000030.0);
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
  EXPECT_NE(StatusText::render(sample(), 1800000500.0).find("expires in 0 s\n"), std::string::npos);
}

// The UTF-8 of the text that a JSON reader should get back: the text
// itself when it is UTF-8, else each byte as the code point of its value.
std::string expectedUtf8(const std::string& text) {
  if (isValidUtf8(text)) return text;
  std::string result;
  for (unsigned char c : text) {
    if (c < 0x80) {
      result += static_cast<char>(c);
    } else {
      result += static_cast<char>(0xC0 | (c >> 6));
      result += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return result;
}

std::string hex(const std::string& bytes) {
  static const char* DIGITS = "0123456789abcdef";
  std::string result;
  for (unsigned char c : bytes) {
    result += DIGITS[c >> 4];
    result += DIGITS[c & 0xF];
  }
  return result;
}

// What the programs that read quorvel --status --json make of it, for
// labels of every byte, and of sequences that only look like UTF-8.
TEST(DaemonStatus, JsonReadersTakeEveryLabel) {
  DaemonStatus status = sample();
  status.disks.clear();
  std::string everyByte;
  for (int b = 0; b < 256; ++b) {
    everyByte += static_cast<char>(b);
    status.disks.push_back({"x" + std::string(1, static_cast<char>(b)) + "y", "h", "u", "", 0, 0});
  }
  using namespace std::string_literals;
  for (const std::string& label :
       {everyByte, "\xC0\x80"s, "\xC1\xBF"s, "\xE0\x80\xAF"s, "\xF0\x80\x80\xAF"s,
        "\xED\xA0\x80"s, "\xED\xBF\xBF"s, "\xED\xA0\x80\xED\xB0\x80"s, "\xF4\x90\x80\x80"s,
        "\xF8\x88\x80\x80\x80"s, "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"s, "caf\xE9"s}) {
    status.disks.push_back({label, "h", "u", label, 0, 0});
  }
  status.desktop = "/home/\xC0\x80/Desktop";
  testkit::TemporaryHome folder;
  ASSERT_TRUE(folder.ready()) << folder.whyNot();
  const std::string document = folder.root() + "/status.json";
  ASSERT_TRUE(testkit::writeWholeFile(document, StatusJson::render(status, 0)));

  std::string output;
  std::optional<int> read =
      testkit::runToEnd("/usr/bin/env", {"python3", "-m", "json.tool", document}, 20s, &output);
  EXPECT_EQ(testkit::describeStatus(read), "exited with 0") << output;
  const std::string labels =
      "import json, sys\n"
      "for disk in json.load(open(sys.argv[1], encoding='utf-8'))['disks']:\n"
      "    print(disk['label'].encode('utf-8').hex())\n";
  output.clear();
  read = testkit::runToEnd("/usr/bin/env", {"python3", "-c", labels, document}, 20s, &output);
  ASSERT_EQ(testkit::describeStatus(read), "exited with 0") << output;
  std::string expected;
  for (const DaemonStatus::ListedDisk& disk : status.disks) {
    expected += hex(expectedUtf8(disk.label)) + "\n";
  }
  EXPECT_EQ(output, expected);

  if (access("/usr/bin/jq", X_OK) != 0) GTEST_SKIP() << "jq is not installed";
  output.clear();
  read = testkit::runToEnd("/usr/bin/jq", {"-e", "(.disks | length) == 268", document}, 20s,
                           &output);
  EXPECT_EQ(testkit::describeStatus(read), "exited with 0") << output;
}

}  // namespace
}  // namespace quorvel
