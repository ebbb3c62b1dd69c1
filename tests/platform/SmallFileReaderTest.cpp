#include "platform/SmallFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/TempHome.h"

namespace quorvel::platform {
namespace {

using SmallFileReaderTest = testkit::TempHome;

// Only a regular file within the limit is read; nothing else can make the
// reader follow a link, block or read without bound.
TEST_F(SmallFileReaderTest, ReadsOnlySmallRegularFiles) {
  const std::string folderPath = root() + "/f";
  ASSERT_EQ(mkdir(folderPath.c_str(), 0755), 0);
  testkit::writeFile(folderPath + "/small", "[Desktop Entry]\n");
  testkit::writeFile(folderPath + "/exact", std::string(64, 'x'));
  testkit::writeFile(folderPath + "/big", std::string(65, 'x'));
  ASSERT_EQ(symlink("small", (folderPath + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((folderPath + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folderPath + "/sub").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::optional<std::string> contents;
    int error;
  };
  const Case cases[] = {
      {"small", "[Desktop Entry]\n", 0},
      {"exact", std::string(64, 'x'), 0},
      {"big", std::nullopt, EFBIG},
      {"link", std::nullopt, ELOOP},
      {"fifo", std::nullopt, EINVAL},  // no writer: an open that blocked would hang here
      {"sub", std::nullopt, EINVAL},
      {"missing", std::nullopt, ENOENT},
  };
  int folder = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int error = 0;
    EXPECT_EQ(readSmallRegularFile(folder, c.name, 64, &error), c.contents);
    EXPECT_EQ(error, c.error);
  }
  close(folder);
}

}  // namespace
}  // namespace quorvel::platform
