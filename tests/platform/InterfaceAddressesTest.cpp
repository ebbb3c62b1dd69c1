// The machine's IPv4 addresses as the daemon sees them: an interface list
// the test builds itself, since the system's own changes with the machine
// (the daemon's tests read that one in a network namespace).

#include "platform/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

struct FakeInterface {
  std::optional<int> family;  // none: no address at all
  const char* address;
};

TEST(LocalAddressesTest, OnlyIPv4AddressesOtherThanZeroAndTheLoopbackText) {
  const FakeInterface table[] = {
      {AF_INET, "127.0.0.1"},  {AF_INET, "192.168.1.10"}, {AF_INET6, "::1"},
      {std::nullopt, nullptr}, {AF_INET, "0.0.0.0"},      {AF_INET, "127.0.0.2"},
      {AF_INET6, "fe80::1"},   {AF_INET, "255.255.255.255"}, {AF_INET, "192.168.1.10"},
  };
  constexpr size_t COUNT = sizeof table / sizeof table[0];
  ifaddrs entries[COUNT] = {};
  sockaddr_storage storage[COUNT] = {};
  for (size_t i = 0; i < COUNT; ++i) {
    entries[i].ifa_next = i + 1 < COUNT ? &entries[i + 1] : nullptr;
    entries[i].ifa_name = const_cast<char*>("fake0");
    if (!table[i].family) continue;
    if (*table[i].family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage[i]);
      in->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, table[i].address, &in->sin_addr), 1);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage[i]);
      in6->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, table[i].address, &in6->sin6_addr), 1);
    }
    entries[i].ifa_addr = reinterpret_cast<sockaddr*>(&storage[i]);
  }
  EXPECT_EQ(localIPAddressesFromInterfaces(entries),
            (std::vector<std::string>{"192.168.1.10", "127.0.0.2", "255.255.255.255", "192.168.1.10"}));
  EXPECT_TRUE(localIPAddressesFromInterfaces(nullptr).empty());
}

}  // namespace
}  // namespace quorvel::platform
