#include "base/PropertyListNesting.h"

#include <string>

#include <gtest/gtest.h>

#include "support/PropertyListFiles.h"

namespace quorvel {
namespace {

std::string xmlDocument(const std::string& body) {
  return testkit::xmlPropertyListDocument(body);
}

// Lists past the limits are refused before anything recurses over them, in
// time that grows with the file: a list 30,000 levels deep overflowed the
// stack, one whose arrays share their elements would never finish unfolding.
TEST(PropertyListNestingTest, RefusesListsBeyondTheNestingAndValueLimits) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* refusal;  // nullptr: it reads
  };
  const Case cases[] = {
      {"xml at the limit", testkit::deepXmlPropertyList(64), nullptr},
      {"xml one level more", testkit::deepXmlPropertyList(65), "it is nested deeper than 64 levels"},
      {"xml 30,000 deep", testkit::deepXmlPropertyList(30000), "it is nested deeper than 64 levels"},
      {"binary at the limit", testkit::deepBinaryPropertyList(64), nullptr},
      {"binary one level more", testkit::deepBinaryPropertyList(65),
       "it is nested deeper than 64 levels"},
      {"binary 40,000 deep", testkit::deepBinaryPropertyList(40000),
       "it is nested deeper than 64 levels"},
      {"binary array holding itself", testkit::cyclicBinaryPropertyList(),
       "it is nested deeper than 64 levels"},
      {"binary shared 16 levels", testkit::sharedBinaryPropertyList(16), nullptr},
      {"binary shared 40 levels", testkit::sharedBinaryPropertyList(40),
       "it holds more than 1048576 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* refusal = checkPropertyListNesting(c.bytes);
    EXPECT_STREQ(refusal, c.refusal);
  }
}

// Containers named in comments add no level; empty ones add one, as they
// do once parsed, but open nothing.
TEST(PropertyListNestingTest, XmlNestingCountsContainersAsTheParserDoes) {
  auto nested = [](int depth) {
    std::string body = "<dict><key>k</key>";
    for (int i = 2; i < depth; ++i) body += "<array><!-- <array><array> --><array/><dict/>";
    body += "<array/>";
    for (int i = 2; i < depth; ++i) body += "</array>";
    return body + "</dict>";
  };
  EXPECT_STREQ(checkPropertyListNesting(xmlDocument(nested(64))), nullptr);
  EXPECT_STREQ(checkPropertyListNesting(xmlDocument(nested(65))),
               "it is nested deeper than 64 levels");
}

}  // namespace
}  // namespace quorvel
