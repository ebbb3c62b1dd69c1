#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "base/UniqueFd.h"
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
    int error;
  };
  const Case cases[] = {
      {"small", Outcome::READ, "12345", "", 0},
      {"small-link", Outcome::READ, "12345", "", 0},
      {"empty", Outcome::READ, "", "", 0},
      {"over", Outcome::TOO_LARGE, "", "it is larger than 5 bytes", EFBIG},
      {"fifo", Outcome::NOT_REGULAR, "", "it is not a regular file", EINVAL},
      {"zero-link", Outcome::NOT_REGULAR, "", "it is not a regular file", EINVAL},
      {"folder", Outcome::NOT_REGULAR, "", "it is not a regular file", EINVAL},
      {"missing", Outcome::MISSING, "", "", ENOENT},
      {"small/below-a-file", Outcome::MISSING, "", "", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegularFile::Contents contents = RegularFile::read(path(c.name), 5);
    EXPECT_EQ(contents.outcome, c.outcome);
    EXPECT_EQ(contents.bytes, c.bytes);
    EXPECT_EQ(contents.reason, c.reason);
    EXPECT_EQ(contents.error, c.error);
    EXPECT_EQ(contents.refused(),
              c.outcome == Outcome::TOO_LARGE || c.outcome == Outcome::NOT_REGULAR);
  }
}

// In an open folder nothing at the name is followed: a symlink is turned
// away like a FIFO, even one to a regular file.
TEST_F(RegularFileTest, ReadsInAFolderWithoutFollowingALink) {
  ASSERT_EQ(mkdir(path("f").c_str(), 0755), 0);
  testkit::writeFile(path("f/small"), "[Desktop Entry]\n");
  testkit::writeFile(path("f/exact"), std::string(64, 'x'));
  testkit::writeFile(path("f/big"), std::string(65, 'x'));
  ASSERT_EQ(symlink("small", path("f/link").c_str()), 0);
  ASSERT_EQ(mkfifo(path("f/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(path("f/sub").c_str(), 0755), 0);
  struct Case {
    const char* name;
    Outcome outcome;
    std::string bytes;
    int error;
  };
  const Case cases[] = {
      {"small", Outcome::READ, "[Desktop Entry]\n", 0},
      {"exact", Outcome::READ, std::string(64, 'x'), 0},
      {"big", Outcome::TOO_LARGE, "", EFBIG},
      {"link", Outcome::NOT_REGULAR, "", ELOOP},
      {"fifo", Outcome::NOT_REGULAR, "", EINVAL},  // no writer: an open that blocked would hang
      {"sub", Outcome::NOT_REGULAR, "", EINVAL},
      {"missing", Outcome::MISSING, "", ENOENT},
  };
  UniqueFd folder(open(path("f").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegularFile::Contents contents = RegularFile::readIn(folder.get(), c.name, 64);
    EXPECT_EQ(contents.outcome, c.outcome);
    EXPECT_EQ(contents.bytes, c.bytes);
    EXPECT_EQ(contents.error, c.error);
  }
}

TEST_F(RegularFileTest, UnreadableFileSaysWhy) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  testkit::writeFile(path("secret"), "x");
  ASSERT_EQ(chmod(path("secret").c_str(), 0), 0);
  RegularFile::Contents contents = RegularFile::read(path("secret"), 5);
  EXPECT_EQ(contents.outcome, Outcome::UNREADABLE);
  EXPECT_EQ(contents.error, EACCES);
  EXPECT_FALSE(contents.reason.empty());
  EXPECT_FALSE(contents.refused());
}

}  // namespace
}  // namespace quorvel::platform
