#include "AnnounceSender.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/FileManager.h"

namespace quorvel {

namespace {

std::string systemError(const std::string& what) {
  return what + ": " + platform::FileManager::errorText(errno);
}

// The interface's IPv4 address and index, from its name or its address.
bool resolveInterface(const std::string& text, in_addr* address, int* index, std::string* error) {
  if (inet_pton(AF_INET, text.c_str(), address) == 1) {
    *index = 0;
    return true;
  }
  unsigned found = if_nametoindex(text.c_str());
  if (found == 0) {
    *error = "no interface named \"" + text + "\"";
    return false;
  }
  *index = static_cast<int>(found);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    *error = systemError("cannot list the addresses of " + text);
    return false;
  }
  bool haveAddress = false;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (text != entry->ifa_name) continue;
    *address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    haveAddress = true;
    break;
  }
  freeifaddrs(list);
  if (!haveAddress) *error = "interface " + text + " has no IPv4 address";
  return haveAddress;
}

}  // namespace

AnnounceSender::~AnnounceSender() {
  if (fd_ >= 0) close(fd_);
}

AnnounceSender::AnnounceSender(AnnounceSender&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

AnnounceSender& AnnounceSender::operator=(AnnounceSender&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool AnnounceSender::open(const std::optional<std::string>& interface, int ttl, bool ttlGiven,
                          std::string* error) {
  if (fd_ >= 0) close(fd_);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = systemError("cannot open a UDP socket");
    return false;
  }
  int on = 1;
  unsigned char multicastTtl = static_cast<unsigned char>(ttl);
  unsigned char loop = 1;
  if (setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0 ||
      setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &multicastTtl, sizeof multicastTtl) != 0 ||
      (ttlGiven && setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0)) {
    *error = systemError("cannot set up the UDP socket");
    return false;
  }
  if (interface) {
    in_addr address{};
    int index = 0;
    if (!resolveInterface(*interface, &address, &index, error)) return false;
    ip_mreqn request{};
    request.imr_address = address;
    request.imr_ifindex = index;
    if (setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0) {
      *error = systemError("cannot send multicast by " + *interface);
      return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      *error = systemError("cannot send from " + *interface);
      return false;
    }
  }
  return true;
}

bool AnnounceSender::send(const std::string& payload, const AnnounceDestination& destination,
                          std::string* error) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(destination.port);
  if (inet_aton(destination.address.c_str(), &to.sin_addr) == 0) {
    *error = "\"" + destination.address + "\" is no IPv4 address";
    return false;
  }
  ssize_t sent = sendto(fd_, payload.data(), payload.size(), 0,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
  lastSendError_ = sent < 0 ? errno : 0;
  if (sent < 0) {
    *error = systemError("cannot send to " + destination.address + " port " +
                         std::to_string(destination.port));
    return false;
  }
  if (static_cast<size_t>(sent) != payload.size()) {
    *error = "the datagram to " + destination.address + " was cut short";
    return false;
  }
  return true;
}

}  // namespace quorvel
