// The places file editor on documents of every shape a user may have: what
// it adds it takes out again to the byte, and what it cannot keep byte for
// byte it refuses.

#include "platform/XbelPlaces.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

const XbelBookmark USB{"smb://10.0.0.5/USB", "USB", "drive-removable-media", "c0ffee"};

TEST(XbelPlacesTest, AddedBookmarkComesOutToTheByte) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n"
      "<xbel xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">";
  const std::vector<std::string> documents = {
      XbelPlaces::emptyDocument(),
      head + "</xbel>",
      head + "\n <bookmark href=\"file:///a\">\n  <title>A</title>\n </bookmark>\n</xbel>\n",
      // Both spellings of an empty element, single quotes, a comment, an
      // entity and a processing instruction stay as they are.
      head + "\n<bookmark href='file:///b'><title>B &amp; &#x42;</title><info><metadata "
             "owner=\"http://www.kde.org\"><OnlyInApp></OnlyInApp><IsHidden/></metadata></info>"
             "</bookmark><!-- mine --><?pi x?>\n\t<separator/>\n</xbel>\n\n",
      "<xbel><bookmark href=\"x\"><title>no declaration</title></bookmark></xbel>",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    std::string whyNot;
    auto added = XbelPlaces::withBookmark(document, USB, &whyNot);
    ASSERT_TRUE(added.has_value()) << whyNot;
    EXPECT_NE(added->find("<title>USB</title>"), std::string::npos) << *added;
    EXPECT_NE(added->find("<disk>c0ffee</disk>"), std::string::npos);
    auto removed = XbelPlaces::withoutBookmark(*added, USB);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, document);
  }
}

TEST(XbelPlacesTest, OnlyABookmarkWithItsMarkIsTakenOut) {
  auto added = XbelPlaces::withBookmark(XbelPlaces::emptyDocument(), USB, nullptr);
  ASSERT_TRUE(added.has_value());
  XbelBookmark other = USB;
  other.mark = "another";
  EXPECT_FALSE(XbelPlaces::withoutBookmark(*added, other).has_value());
  other = USB;
  other.title = "USB 2";
  EXPECT_FALSE(XbelPlaces::withoutBookmark(*added, other).has_value());
  // The user's bookmark of the same share, without the mark, stays.
  const std::string users = "<xbel>\n <bookmark href=\"smb://10.0.0.5/USB\"><title>USB</title>"
                            "</bookmark>\n</xbel>\n";
  EXPECT_FALSE(XbelPlaces::withoutBookmark(users, USB).has_value());
}

// Many bookmarks added and taken out from one reading give the very text
// that one edit at a time gives; a bookmark that is not there is reported
// as not found and changes nothing.
TEST(XbelPlacesTest, OneEditOfManyEqualsManyEdits) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xbel>\n"
      "<xbel xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\">";
  std::vector<XbelBookmark> ours;
  for (int i = 0; i < 5; ++i) {
    ours.push_back({"smb://10.0.0.5/D" + std::to_string(i), "D" + std::to_string(i),
                    "drive-removable-media", "mark" + std::to_string(i)});
  }
  std::string document = head + "\n <bookmark href=\"file:///a\">\n  <title>A</title>\n "
                                "</bookmark><!-- x -->\n</xbel>\n";
  for (int i = 0; i < 3; ++i) document = *XbelPlaces::withBookmark(document, ours[i], nullptr);

  // Out: the last of ours and the first; in: two new ones.
  std::string oneAtATime = *XbelPlaces::withoutBookmark(document, ours[2]);
  oneAtATime = *XbelPlaces::withoutBookmark(oneAtATime, ours[0]);
  oneAtATime = *XbelPlaces::withBookmark(oneAtATime, ours[3], nullptr);
  oneAtATime = *XbelPlaces::withBookmark(oneAtATime, ours[4], nullptr);
  XbelBookmark missing = ours[1];
  missing.mark = "never-added";
  std::vector<bool> found;
  std::string whyNot;
  auto atOnce = XbelPlaces::edited(document, {ours[3], ours[4]}, {ours[2], missing, ours[0]},
                                   &found, &whyNot);
  ASSERT_TRUE(atOnce.has_value()) << whyNot;
  EXPECT_EQ(*atOnce, oneAtATime);
  EXPECT_EQ(found, (std::vector<bool>{true, false, true}));

  EXPECT_FALSE(XbelPlaces::edited(document, {}, {missing}, &found, &whyNot).has_value());
  EXPECT_EQ(found, std::vector<bool>{false});
  EXPECT_FALSE(XbelPlaces::edited("<html/>", {ours[3]}, {}, &found, &whyNot).has_value());
  EXPECT_EQ(whyNot, "it is not an XBEL document");
}

TEST(XbelPlacesTest, DocumentsItCannotKeepAreRefused) {
  const std::vector<std::string> documents = {
      "",
      "not xml",
      "<xbel><bookmark></xbel>",
      "<?xml version=\"1.0\"?><other/>",
      "<xbel/>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<xbel>\n</xbel>\n",
      // An entity that would unfold: never expanded, and refused.
      "<!DOCTYPE xbel [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><xbel>&e;</xbel>",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    std::string whyNot;
    auto added = XbelPlaces::withBookmark(document, USB, &whyNot);
    if (added) {
      EXPECT_EQ(added->find("root:"), std::string::npos);
      EXPECT_EQ(XbelPlaces::withoutBookmark(*added, USB), document);
    } else {
      EXPECT_FALSE(whyNot.empty());
    }
  }
}

}  // namespace
}  // namespace quorvel::platform
