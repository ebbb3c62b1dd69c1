#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CustomIcon.h"
#include "platform/Image.h"
#include "support/TempHome.h"

namespace quorvel::platform {
namespace {

using CustomIconCopyTest = testkit::TempHome;

ino_t inodeOf(const std::string& path) {
  struct stat status{};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The one PNG copy in the icon cache.
std::string onlyCopy() {
  auto folder = CustomIcon::cacheDirectory();
  std::vector<std::string> names = testkit::listFolder(*folder);
  return names.size() == 1 ? *folder + "/" + names[0] : std::string();
}

// Every publication saves the icon again. The copy is named by its
// contents, so an intact one already holds the right bytes: it is left as it
// is (no new file, no flush to disk on each publication), while a damaged
// one is written anew.
TEST_F(CustomIconCopyTest, IntactCopyIsKeptDamagedCopyIsRewritten) {
  auto image = Image::loadFromFile(QUORVEL_FIXTURES_DIR "/icons/bitmap.ico");
  ASSERT_NE(image, nullptr);
  auto png = image->pngData();
  ASSERT_TRUE(png.has_value());
  const std::optional<std::string> saved = CustomIcon::savePngCopy(*image);
  const std::string copy = onlyCopy();
  EXPECT_EQ(saved, copy);
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(testkit::readFile(copy), *png);
  const ino_t first = inodeOf(copy);

  EXPECT_EQ(CustomIcon::savePngCopy(*image), copy);
  EXPECT_EQ(onlyCopy(), copy);
  EXPECT_EQ(inodeOf(copy), first) << "an intact copy was written again";

  for (const std::string& damage : {std::string(), png->substr(0, png->size() / 2),
                                    std::string(png->size(), 'x')}) {
    testkit::writeFile(copy, damage);
    EXPECT_EQ(CustomIcon::savePngCopy(*image), copy);
    EXPECT_EQ(onlyCopy(), copy);
    EXPECT_EQ(testkit::readFile(copy), *png) << "damage of " << damage.size() << " bytes";
  }
}

}  // namespace
}  // namespace quorvel::platform
