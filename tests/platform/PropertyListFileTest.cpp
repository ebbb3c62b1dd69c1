#include "platform/PropertyListFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <gtest/gtest.h>

#include "base/PropertyValue.h"
#include "platform/PropertyList.h"
#include "support/PropertyListFiles.h"
#include "support/TempHome.h"

namespace quorvel::platform {
namespace {

class PropertyListFileTest : public testkit::TempHome {
 protected:
  std::string path(const std::string& name) const { return root() + "/" + name; }
};

std::string xmlDocument(const std::string& body) {
  return testkit::xmlPropertyListDocument(body);
}

TEST_F(PropertyListFileTest, AnythingButADictionaryFileIsNone) {
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // none: no file at all
  };
  const std::string binaryArray =
      *serializePropertyList(PropertyValue::fromArray({PropertyValue::fromInteger(1)}),
                             PropertyListFormat::BINARY);
  const Case cases[] = {
      {"missing", std::nullopt},
      {"empty", std::string()},
      {"garbage", std::string("not a property list at all\n")},
      {"truncated xml", xmlDocument("<dict><key>a</key>").substr(0, 120)},
      {"truncated binary", std::string("bplist00\xd1\x01\x02", 11)},
      {"top-level array", xmlDocument("<array><string>a</string></array>")},
      {"top-level string", xmlDocument("<string>a</string>")},
      {"binary top-level array", binaryArray},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(std::string(c.name) + ".plist");
    if (c.contents) testkit::writeFile(file, *c.contents);
    EXPECT_FALSE(readPropertyListFile(file));
  }

  // A folder under the name reads as nothing, too.
  ASSERT_EQ(mkdir(path("folder.plist").c_str(), 0700), 0);
  EXPECT_FALSE(readPropertyListFile(path("folder.plist")));
}

TEST_F(PropertyListFileTest, EmptyDictionaryIsADictionary) {
  testkit::writeFile(path("empty.plist"), xmlDocument("<dict/>"));
  std::optional<PropertyValue> value = readPropertyListFile(path("empty.plist"));
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->asDictionary()->empty());
}

TEST_F(PropertyListFileTest, FilesThatAreNotRegularOrTooLargeAreRefusedWithAReason) {
  ASSERT_EQ(mkfifo(path("fifo.plist").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", path("zero.plist").c_str()), 0);
  std::string large = xmlDocument("<dict><key>k</key><string>" +
                                  std::string(MAXIMUM_PROPERTY_LIST_FILE_SIZE, 'x') +
                                  "</string></dict>");
  testkit::writeFile(path("large.plist"), large);
  for (const auto& [name, reason] :
       {std::pair{"fifo.plist", "it is not a regular file"},
        std::pair{"zero.plist", "it is not a regular file"},
        std::pair{"large.plist", "it is larger than 1048576 bytes"}}) {
    SCOPED_TRACE(name);
    std::string refusal;
    EXPECT_FALSE(readPropertyListFile(path(name), &refusal));
    EXPECT_EQ(refusal, reason);
  }
  // A missing file is no refusal.
  std::string refusal;
  EXPECT_FALSE(readPropertyListFile(path("missing.plist"), &refusal));
  EXPECT_EQ(refusal, "");
}

// The file's reading keeps the parser's limits and says why.
TEST_F(PropertyListFileTest, AListBeyondTheNestingLimitIsRefusedWithAReason) {
  testkit::writeFile(path("deep.plist"), testkit::deepBinaryPropertyList(65));
  std::string refusal;
  EXPECT_FALSE(readPropertyListFile(path("deep.plist"), &refusal));
  EXPECT_EQ(refusal, "it is nested deeper than 64 levels");
}

}  // namespace
}  // namespace quorvel::platform
