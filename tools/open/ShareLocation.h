#pragma once

#include <optional>
#include <string>

namespace quorvel {

// The one argument of quorvel-open: the URL of a guest share, in the form a
// launcher carries it, smb://guest:@HOST/SHARE. The user is "guest" or
// absent, a password absent or empty (the program never handles anyone's
// credentials), the host a dotted IPv4 address or a host name (isShareHost:
// letters, digits, "-" and ".", not beginning with "-" or "."), and the path
// exactly one percent-encoded share name, with no query or fragment, that
// decodes to no "/", "\" or control byte. Anything else is refused with the
// reason.
struct ShareLocation {
  std::string url;           // as given
  std::string host;
  std::string encodedShare;  // as it stands in the URL
  std::string share;         // decoded: what the user calls the disk
  std::string user;          // "guest", or empty when the URL names none

  static std::optional<ShareLocation> parse(const std::string& text, std::string* whyNot);

  // The same share with no user in it: gvfs offers an anonymous login for
  // such a URL.
  std::string urlWithoutUser() const;
};

}  // namespace quorvel
