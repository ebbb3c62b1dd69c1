#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// One bookmark of a places file: where it leads, the name it shows, the
// themed icon, and the mark that tells this program's bookmarks apart
// (a metadata block of its own, which file managers keep as they find it).
struct XbelBookmark {
  std::string href;
  std::string title;
  std::string icon;
  std::string mark;
};

// KDE's places file ($XDG_DATA_HOME/user-places.xbel), an XBEL document,
// edited with libxml2: one bookmark appended after the last element of the
// document, or one of ours taken out again. libxml2 reads the document and
// writes the new element; the element goes in at the place where the parser
// reported the last element's end, and is taken out between the places it
// reported for it, so every other byte of the file stays as it stood (the
// user's spelling of empty elements, quotes, entities and blanks included).
// A document that is not well-formed XBEL in UTF-8 is left alone: the edit
// answers none and says why. External entities and DTDs are never loaded.
//
// Pure functions on texts; safe from any thread.
class XbelPlaces {
 public:
  // True when the desktop session is KDE's (XDG_CURRENT_DESKTOP lists it).
  static bool isKdeSession();

  // A places file with no bookmarks, as KDE writes it.
  static std::string emptyDocument();

  // The document with the bookmark added at its end.
  static std::optional<std::string> withBookmark(const std::string& document,
                                                 const XbelBookmark& bookmark,
                                                 std::string* whyNot);

  // The document without the bookmark whose address, title and mark are
  // those given (other metadata that a file manager added to it does not
  // matter); none when there is no such bookmark or the document cannot be
  // edited.
  static std::optional<std::string> withoutBookmark(const std::string& document,
                                                    const XbelBookmark& bookmark);

  // Both at once, from one reading of the document: the bookmarks of
  // `removed` taken out (each the last one that matches, as withoutBookmark
  // finds it), then those of `added` put in at its end. (*found)[i] says
  // whether removed[i] was there. None when the document cannot be edited
  // (*whyNot says why) or when nothing changes.
  static std::optional<std::string> edited(const std::string& document,
                                           const std::vector<XbelBookmark>& added,
                                           const std::vector<XbelBookmark>& removed,
                                           std::vector<bool>* found, std::string* whyNot);
};

}  // namespace quorvel::platform
