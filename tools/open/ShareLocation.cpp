#include "ShareLocation.h"

#include <cctype>

#include "base/TextRules.h"
#include "platform/Translation.h"

namespace quorvel {

namespace {

bool lowerCaseEquals(const std::string& text, const std::string& lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<ShareLocation> ShareLocation::parse(const std::string& text, std::string* whyNot) {
  const std::string scheme = "smb://";
  if (text.size() < scheme.size() || !lowerCaseEquals(text.substr(0, scheme.size()), scheme)) {
    *whyNot = _("not an smb:// URL");
    return std::nullopt;
  }
  if (text.find_first_of("?#") != std::string::npos) {
    *whyNot = _("a share URL has no query or fragment");
    return std::nullopt;
  }
  ShareLocation location;
  location.url = text;
  const size_t authorityStart = scheme.size();
  const size_t slash = text.find('/', authorityStart);
  if (slash == std::string::npos) {
    *whyNot = _("the URL names no share");
    return std::nullopt;
  }
  std::string authority = text.substr(authorityStart, slash - authorityStart);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const size_t colon = userInfo.find(':');
    const std::string user = userInfo.substr(0, colon);
    const std::string password = colon == std::string::npos ? "" : userInfo.substr(colon + 1);
    if (!lowerCaseEquals(user, "guest") || !password.empty()) {
      *whyNot =
          _("only guest shares are opened: the URL may name the user guest and no password");
      return std::nullopt;
    }
    location.user = user;
  }
  if (!isShareHost(authority)) {
    *whyNot = _("the host must be an IPv4 address or a host name");
    return std::nullopt;
  }
  location.host = authority;

  std::string path = text.substr(slash + 1);
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty() || path.find('/') != std::string::npos) {
    *whyNot = _("the URL must name exactly one share");
    return std::nullopt;
  }
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) {
      *whyNot = _("the share name must be percent-encoded");
      return std::nullopt;
    }
  }
  std::optional<std::string> share = percentDecode(path);
  if (!share) {
    // xgettext:no-c-format
    *whyNot = _("the share name holds a broken %-escape");
    return std::nullopt;
  }
  // A share is one name on its server: a separator in it would reach into a
  // folder of another share, and a control byte is in no share's name.
  for (char c : *share) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) {
      *whyNot = _("a share name holds no \"/\", \"\\\" or control byte");
      return std::nullopt;
    }
  }
  location.encodedShare = path;
  location.share = *share;
  return location;
}

std::string ShareLocation::urlWithoutUser() const {
  return "smb://" + host + "/" + encodedShare;
}

}  // namespace quorvel
