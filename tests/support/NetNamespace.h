#pragma once

#include <string>

namespace quorvel::testkit {

// The address that enterPrivateNetworkNamespace puts on lo.
inline constexpr const char* TEST_ADDRESS = "10.99.0.1";

// Moves the calling thread (and every thread and process it starts later)
// into a new, empty network namespace with lo up, multicast on, and
// TEST_ADDRESS/24 on lo. Nothing sent there can leave the machine. Each call
// makes a fresh one, so that nothing an earlier test added to its namespace
// (addresses, links, memberships) is seen by the next. Needs root (or
// CAP_SYS_ADMIN); on failure it returns false with the reason. Call it
// before starting threads that should share the namespace.
bool enterPrivateNetworkNamespace(std::string* whyNot);

// Adds a veth pair qa/qb to the current private namespace, 10.98.0.1/24 on
// qa and 10.97.0.1/24 on qb, so that it has three interfaces with an IPv4
// address each. Does nothing when the pair exists already.
bool addVethPair(std::string* whyNot);

// Runs a command with /bin/sh in the current namespace; true on exit 0.
bool runCommand(const std::string& command);

}  // namespace quorvel::testkit

// Skips the current test with the reason when no private network namespace
// can be made.
#define QUORVEL_REQUIRE_NETNS()                                                    \
  do {                                                                             \
    std::string quorvelWhyNot;                                                     \
    if (!::quorvel::testkit::enterPrivateNetworkNamespace(&quorvelWhyNot))         \
      GTEST_SKIP() << "no private network namespace: " << quorvelWhyNot;          \
  } while (0)
