#include "platform/InterfaceAddresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>

namespace quorvel::platform {

std::vector<std::string> localIPAddressesFromInterfaces(const ifaddrs* interfaces) {
  std::vector<std::string> addresses;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    uint32_t host = ntohl(address->sin_addr.s_addr);
    if (host == 0) continue;
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (host >> 24) & 0xFF, (host >> 16) & 0xFF,
                  (host >> 8) & 0xFF, host & 0xFF);
    if (std::string(text) == "127.0.0.1") continue;
    addresses.emplace_back(text);
  }
  return addresses;
}

std::vector<std::string> localIPAddresses() {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return {};
  std::vector<std::string> addresses = localIPAddressesFromInterfaces(interfaces);
  freeifaddrs(interfaces);
  return addresses;
}

}  // namespace quorvel::platform
