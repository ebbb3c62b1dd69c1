#include "platform/RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TempHome.h"

namespace quorvel::platform {
namespace {

using Outcome = RegularFile::Outcome;

class RegularFileTest : public testkit::TempHome {
 protected:
  std::string path(const std::string& name) const { return root() + "/" + name; }
};

// Nothing here may block: a FIFO without a writer and a device that never
// ends are turned away after the open, before a byte is read.
TEST_F(RegularFileTest, ReadsOnlyRegularFilesWithinTheCap) {
  testkit::writeFile(path("small"), "12345");
  testkit::writeFile(path("empty"), "");
  testkit::writeFile(path("over"), "123456");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", path("zero-link").c_str()), 0);
  ASSERT_EQ(symlink(path("small").c_str(), path("small-link").c_str()), 0);
  ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);

  struct Case {
    const char* name;
    Outcome outcome;
    const char* bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"small", Outcome::READ, "12345", ""},
      {"small-link", Outcome::READ, "12345", ""},
      {"empty", Outcome::READ, "", ""},
      {"over", Outcome::TOO_LARGE, "", "it is larger than 5 bytes"},
      {"fifo", Outcome::NOT_REGULAR, "", "it is not a regular file"},
      {"zero-link", Outcome::NOT_REGULAR, "", "it is not a regular file"},
      {"folder", Outcome::NOT_REGULAR, "", "it is not a regular file"},
      {"missing", Outcome::MISSING, "", ""},
      {"small/below-a-file", Outcome::MISSING, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegularFile::Contents contents = RegularFile::read(path(c.name), 5);
    EXPECT_EQ(contents.outcome, c.outcome);
    EXPECT_EQ(contents.bytes, c.bytes);
    EXPECT_EQ(contents.reason, c.reason);
    EXPECT_EQ(contents.refused(),
              c.outcome == Outcome::TOO_LARGE || c.outcome == Outcome::NOT_REGULAR);
  }
}

TEST_F(RegularFileTest, UnreadableFileSaysWhy) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  testkit::writeFile(path("secret"), "x");
  ASSERT_EQ(chmod(path("secret").c_str(), 0), 0);
  RegularFile::Contents contents = RegularFile::read(path("secret"), 5);
  EXPECT_EQ(contents.outcome, Outcome::UNREADABLE);
  EXPECT_FALSE(contents.reason.empty());
  EXPECT_FALSE(contents.refused());
}

}  // namespace
}  // namespace quorvel::platform
