#include "ShareLocation.h"

#include <cctype>

namespace quorvel {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool lowerCaseEquals(const std::string& text, const std::string& lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

bool isHostName(const std::string& host) {
  if (host.empty() || host.front() == '-' || host.front() == '.') return false;
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<ShareLocation> ShareLocation::parse(const std::string& text, std::string* whyNot) {
  const std::string scheme = "smb://";
  if (text.size() < scheme.size() || !lowerCaseEquals(text.substr(0, scheme.size()), scheme)) {
    *whyNot = "not an smb:// URL";
    return std::nullopt;
  }
  if (text.find_first_of("?#") != std::string::npos) {
    *whyNot = "a share URL has no query or fragment";
    return std::nullopt;
  }
  ShareLocation location;
  location.url = text;
  const size_t authorityStart = scheme.size();
  const size_t slash = text.find('/', authorityStart);
  if (slash == std::string::npos) {
    *whyNot = "the URL names no share";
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
      *whyNot = "only guest shares are opened: the URL may name the user guest and no password";
      return std::nullopt;
    }
    location.user = user;
  }
  if (!isHostName(authority)) {
    *whyNot = "the host must be an IPv4 address or a host name";
    return std::nullopt;
  }
  location.host = authority;

  std::string path = text.substr(slash + 1);
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty() || path.find('/') != std::string::npos) {
    *whyNot = "the URL must name exactly one share";
    return std::nullopt;
  }
  std::string share;
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '%') {
      if (i + 2 >= path.size()) {
        *whyNot = "the share name holds a broken %-escape";
        return std::nullopt;
      }
      const int h = hexValue(path[i + 1]);
      const int l = hexValue(path[i + 2]);
      if (h < 0 || l < 0) {
        *whyNot = "the share name holds a broken %-escape";
        return std::nullopt;
      }
      share += static_cast<char>(h * 16 + l);
      i += 2;
    } else if (c <= 0x20 || c >= 0x7f) {
      *whyNot = "the share name must be percent-encoded";
      return std::nullopt;
    } else {
      share += static_cast<char>(c);
    }
  }
  if (share.find('\0') != std::string::npos) {
    *whyNot = "a share name holds no NUL byte";
    return std::nullopt;
  }
  location.encodedShare = path;
  location.share = share;
  return location;
}

std::string ShareLocation::urlWithoutUser() const {
  return "smb://" + host + "/" + encodedShare;
}

}  // namespace quorvel
