#pragma once

#include <string>
#include <vector>

struct ifaddrs;

namespace quorvel::platform {

// The machine's IPv4 addresses, as the daemon joins its groups on them and
// compares them at each address change.
//
// Stateless and safe from any thread; nothing is logged here.

// The dotted IPv4 addresses of an interface address list, in its order:
// entries without an address, of another family, 0.0.0.0 and the exact text
// "127.0.0.1" are left out; duplicates and interfaces that are down stay.
std::vector<std::string> localIPAddressesFromInterfaces(const ifaddrs* interfaces);

// The same for the machine's interfaces now, in the system's order; empty
// when they cannot be read.
std::vector<std::string> localIPAddresses();

}  // namespace quorvel::platform
