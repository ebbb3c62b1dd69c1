#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/Image.h"
#include "support/PngFiles.h"
#include "support/TempHome.h"

namespace quorvel::platform {
namespace {

using ImageLimitsTest = testkit::TempHome;

// A large image is scaled down to 1024 on its longer side with its aspect
// kept, whether it comes as a PNG or inside an icon file; one of too many
// pixels is refused before its pixels are decoded, with its size in the
// reason; a small one is left as it is.
TEST_F(ImageLimitsTest, LargeImagesAreScaledDownHugeOnesRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    int width;  // 0: refused
    int height;
    const char* refusal;
  };
  const std::string wide = testkit::greyPng(2000, 1000);
  const std::string huge = testkit::greyPng(12000, 12000, false);
  const Case cases[] = {
      {"small png", testkit::greyPng(48, 16), 48, 16, ""},
      {"wide png", wide, 1024, 512, ""},
      {"tall png in an icon", testkit::icoHoldingPng(testkit::greyPng(300, 1500), 300, 1500), 204,
       1024, ""},
      {"huge png", huge, 0, 0, "its image is 12000 x 12000 pixels, more than 4096 x 4096"},
      {"huge png in an icon", testkit::icoHoldingPng(huge, 0, 0), 0, 0,
       "its image is 12000 x 12000 pixels, more than 4096 x 4096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = root() + "/icon.ico";
    testkit::writeFile(path, c.bytes);
    std::string refusal;
    auto image = Image::loadFromFile(path, &refusal);
    EXPECT_EQ(refusal, c.refusal);
    if (c.width == 0) {
      EXPECT_EQ(image, nullptr);
      continue;
    }
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), c.width);
    EXPECT_EQ(image->height(), c.height);
  }
}

TEST_F(ImageLimitsTest, OnlyRegularFilesWithinTheCapAreRead) {
  ASSERT_EQ(mkfifo((root() + "/fifo.ico").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (root() + "/zero.ico").c_str()), 0);
  testkit::writeFile(root() + "/big.ico", std::string(Image::MAXIMUM_FILE_SIZE + 1, '\0'));
  for (const auto& [name, reason] :
       {std::pair{"fifo.ico", "it is not a regular file"},
        std::pair{"zero.ico", "it is not a regular file"},
        std::pair{"big.ico", "it is larger than 4194304 bytes"}}) {
    SCOPED_TRACE(name);
    std::string refusal;
    EXPECT_EQ(Image::loadFromFile(root() + "/" + name, &refusal), nullptr);
    EXPECT_EQ(refusal, reason);
  }
}

}  // namespace
}  // namespace quorvel::platform
