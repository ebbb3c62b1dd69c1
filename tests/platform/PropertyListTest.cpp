#include "platform/PropertyList.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "base/PropertyValue.h"
#include "support/PropertyListFiles.h"

namespace quorvel::platform {
namespace {

using Kind = PropertyValue::Kind;

std::string xmlDocument(const std::string& body) {
  return testkit::xmlPropertyListDocument(body);
}

TEST(PropertyListTest, ReadsEveryKindFromXml) {
  std::optional<PropertyValue> value = parsePropertyList(xmlDocument(R"(<dict>
  <key>negative</key><integer>-5</integer>
  <key>huge</key><integer>18446744073709551615</integer>
  <key>real</key><real>2.75</real>
  <key>yes</key><true/>
  <key>no</key><false/>
  <key>text</key><string>caf&#233; 239.1.2.3</string>
  <key>date</key><date>2001-01-01T00:01:40Z</date>
  <key>bytes</key><data>AAEC/w==</data>
  <key>list</key><array><string>a</string><integer>7</integer></array>
  <key>inner</key><dict><key>k</key><string>v</string></dict>
</dict>)"));
  ASSERT_TRUE(value);
  ASSERT_EQ(value->kind(), Kind::DICTIONARY);
  EXPECT_EQ(value->asDictionary()->size(), 10u);

  EXPECT_EQ(*value->find("negative")->asInteger(), -5);
  // Unsigned values above the signed range keep their bits.
  EXPECT_EQ(*value->find("huge")->asInteger(), -1);
  EXPECT_DOUBLE_EQ(*value->find("real")->asReal(), 2.75);
  EXPECT_TRUE(*value->find("yes")->asBoolean());
  EXPECT_FALSE(*value->find("no")->asBoolean());
  EXPECT_EQ(*value->find("text")->asString(), "caf\xC3\xA9 239.1.2.3");
  EXPECT_EQ(value->find("date")->asDate()->time_since_epoch(),
            std::chrono::seconds(978307200 + 100));
  EXPECT_EQ(*value->find("bytes")->asData(), (PropertyValue::Data{0, 1, 2, 255}));
  const PropertyValue::Array* list = value->find("list")->asArray();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(*(*list)[0].asString(), "a");
  EXPECT_EQ(*(*list)[1].asInteger(), 7);
  EXPECT_EQ(*value->find("inner")->find("k")->asString(), "v");

  // Asking for the wrong kind gives nothing rather than a guess.
  EXPECT_EQ(value->find("text")->asInteger(), nullptr);
  EXPECT_EQ(value->find("list")->find("k"), nullptr);
  EXPECT_EQ(value->find("missing"), nullptr);
}

TEST(PropertyListTest, BinaryAndXmlReadBackTheSameTree) {
  const PropertyValue tree = PropertyValue::fromDictionary({
      {"IGMPMembershipRefreshRate", PropertyValue::fromInteger(60)},
      {"JoinIGMP", PropertyValue::fromBoolean(true)},
      {"lowest", PropertyValue::fromInteger(INT64_MIN)},
      {"minusOne", PropertyValue::fromInteger(-1)},
      {"real", PropertyValue::fromReal(-0.5)},
      {"date", PropertyValue::fromDate(PropertyValue::Date(std::chrono::seconds(1700000000)))},
      {"data", PropertyValue::fromData({9, 8, 7})},
      {"MulticastAddresses",
       PropertyValue::fromArray({
           PropertyValue::fromArray(
               {PropertyValue::fromString("239.255.0.1"), PropertyValue::fromInteger(5000)}),
           PropertyValue::fromArray({}),
       })},
  });

  for (PropertyListFormat format : {PropertyListFormat::XML, PropertyListFormat::BINARY}) {
    SCOPED_TRACE(format == PropertyListFormat::XML ? "xml" : "binary");
    std::optional<std::string> bytes = serializePropertyList(tree, format);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->rfind("bplist00", 0) == 0, format == PropertyListFormat::BINARY);
    std::optional<PropertyValue> back = parsePropertyList(*bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == tree);
  }
}

TEST(PropertyListTest, BinaryKeyHoldingANulIsLeftOut) {
  // A binary list's UTF-16 key can hold U+0000, which the library's key
  // accessors assert on. Such a key names no setting; the rest still reads.
  std::string bytes = "bplist00";
  bytes += std::string("\xD2\x01\x02\x03\x04", 5);  // a dictionary of two entries
  bytes += std::string("\x62\x00\x41\x00\x00", 5);  // UTF-16 "A", NUL
  bytes += "\x58JoinIGMP";
  bytes += std::string("\x10\x07", 2);
  bytes += "\x09";                                   // true
  bytes += std::string("\x08\x0D\x12\x1B\x1D", 5);  // the offset table
  // The trailer: six unused bytes, one-byte offsets and references, then the
  // object count, the top object and where the offset table starts.
  bytes += std::string(6, '\0') + "\x01\x01";
  for (uint64_t field : {uint64_t{5}, uint64_t{0}, uint64_t{30}}) {
    for (int shift = 56; shift >= 0; shift -= 8) {
      bytes += static_cast<char>((field >> shift) & 0xFF);
    }
  }
  std::optional<PropertyValue> value = parsePropertyList(bytes);
  ASSERT_TRUE(value);
  ASSERT_EQ(value->asDictionary()->size(), 1u);
  ASSERT_NE(value->find("JoinIGMP"), nullptr);
  EXPECT_TRUE(*value->find("JoinIGMP")->asBoolean());
}

// The parser keeps the nesting limits: a list past them is refused with
// the reason before libplist recurses over it, one at the limit reads.
TEST(PropertyListTest, ParserRefusesListsBeyondTheNestingLimits) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* refusal;  // nullptr: it reads
  };
  const Case cases[] = {
      {"xml at the limit", testkit::deepXmlPropertyList(64), nullptr},
      {"xml 30,000 deep", testkit::deepXmlPropertyList(30000), "it is nested deeper than 64 levels"},
      {"binary at the limit", testkit::deepBinaryPropertyList(64), nullptr},
      {"binary array holding itself", testkit::cyclicBinaryPropertyList(),
       "it is nested deeper than 64 levels"},
      {"binary shared 40 levels", testkit::sharedBinaryPropertyList(40),
       "it holds more than 1048576 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string refusal;
    std::optional<PropertyValue> value = parsePropertyList(c.bytes, &refusal);
    EXPECT_EQ(value.has_value(), c.refusal == nullptr);
    EXPECT_EQ(refusal, c.refusal == nullptr ? "" : c.refusal);
  }
}

}  // namespace
}  // namespace quorvel::platform
