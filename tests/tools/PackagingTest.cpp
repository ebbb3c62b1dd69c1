// What the package ships: the default configuration, the icon, the unit,
// and where an install puts them.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "daemon/ValueReading.h"
#include "platform/IcoReader.h"
#include "platform/Image.h"
#include "platform/PropertyList.h"
#include "support/TempHome.h"

namespace quorvel::testing {
namespace {

const std::string SOURCE = QUORVEL_SOURCE_DIR;
const std::string SUPPORT = SOURCE + "/packaging/xdg/Quorvel";

std::string buildDirectory() {
  std::string bin = QUORVEL_BIN_DIR;
  return bin.substr(0, bin.rfind('/'));
}

TEST(Packaging, ShippedConfigurationReadsAsDocumented) {
  auto config = platform::readPropertyListFile(SUPPORT + "/Quorvel Config.plist");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(intValue(config->find("IGMPMembershipRefreshRate")), 60);
  EXPECT_TRUE(boolValue(config->find("JoinIGMP")));
  const platform::PropertyValue* list = config->find("MulticastAddresses");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->asArray(), nullptr);
  ASSERT_EQ(list->asArray()->size(), 1u);
  const auto* entry = (*list->asArray())[0].asArray();
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->size(), 2u);
  ASSERT_NE((*entry)[0].asString(), nullptr);
  EXPECT_EQ(*(*entry)[0].asString(), "239.255.77.77");
  EXPECT_EQ(intValue(&(*entry)[1]), 47077);
}

// A large PNG entry for current desktops and a small bitmap one for older
// readers; the launcher icon step loads the large one.
TEST(Packaging, ShippedIconHasAPngAndABitmapEntryAndLoads) {
  std::string bytes = readFile(SUPPORT + "/icon.ico");
  auto entries = platform::readIcoDirectory(bytes);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_TRUE((*entries)[0].isPng);
  EXPECT_EQ((*entries)[0].width, 64u);
  EXPECT_FALSE((*entries)[1].isPng);
  EXPECT_EQ((*entries)[1].width, 32u);
  EXPECT_EQ((*entries)[1].bitCount, 32u);
  auto image = platform::Image::loadFromFile(SUPPORT + "/icon.ico");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 64);
  EXPECT_EQ(image->height(), 64);
}

class PackagingFiles : public TempHome {};

// The committed icon is what its script draws, so it can be rebuilt.
TEST_F(PackagingFiles, IconScriptReproducesTheShippedIcon) {
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 here";
  std::string drawn = root() + "/icon.ico";
  ASSERT_EQ(std::system(("python3 '" + SOURCE + "/packaging/make-icon.py' --ico '" + drawn + "'")
                            .c_str()),
            0);
  EXPECT_TRUE(readFile(drawn) == readFile(SUPPORT + "/icon.ico"));
}

TEST_F(PackagingFiles, InstallPlacesBinariesUnitConfigurationAndIcon) {
  // A staged install under another prefix than the configured one: every
  // file must land below DESTDIR and the prefix given now.
  std::string prefix = root() + "/stage/opt/quorvel";
  std::string command = "DESTDIR='" + root() + "/stage' cmake --install '" + buildDirectory() +
                        "' --prefix /opt/quorvel >'" + root() + "/install.log' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << readFile(root() + "/install.log");
  EXPECT_TRUE(exists(prefix + "/bin/quorvel-announce"));
  if (exists(std::string(QUORVEL_BIN_DIR) + "/quorvel")) {
    EXPECT_TRUE(exists(prefix + "/bin/quorvel"));
  }
  EXPECT_EQ(readFile(prefix + "/etc/xdg/Quorvel/Quorvel Config.plist"),
            readFile(SUPPORT + "/Quorvel Config.plist"));
  EXPECT_EQ(readFile(prefix + "/etc/xdg/Quorvel/icon.ico"), readFile(SUPPORT + "/icon.ico"));
  std::string unit = readFile(prefix + "/lib/systemd/user/quorvel.service");
  for (const char* line : {"Type=simple\n", "/bin/quorvel\n", "Restart=on-failure\n",
                           "KillSignal=SIGTERM\n", "WantedBy=default.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << " missing from\n" << unit;
  }
  EXPECT_NE(unit.find("ExecStart=/"), std::string::npos) << unit;
  // Nothing went anywhere but the stage.
  EXPECT_EQ(listFolder(root() + "/stage"), std::vector<std::string>{"opt"});
}

}  // namespace
}  // namespace quorvel::testing
