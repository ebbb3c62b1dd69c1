#include "support/NetNamespace.h"

#include <sched.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorvel::testkit {

bool runCommand(const std::string& command) {
  int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool addVethPair(std::string* whyNot) {
  if (!runCommand("ip link show qa >/dev/null 2>&1 || "
                  "(ip link add qa type veth peer name qb >/dev/null 2>&1 && "
                  "ip link set qa up && ip link set qb up && "
                  "ip addr add 10.98.0.1/24 dev qa && ip addr add 10.97.0.1/24 dev qb)")) {
    *whyNot = "cannot make a veth pair in the private namespace";
    return false;
  }
  return true;
}

bool enterPrivateNetworkNamespace(std::string* whyNot) {
  if (unshare(CLONE_NEWNET) != 0) {
    *whyNot = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  const std::string address = std::string(TEST_ADDRESS) + "/24";
  if (!runCommand("ip link set lo up multicast on >/dev/null 2>&1") ||
      !runCommand("ip addr add " + address + " dev lo >/dev/null 2>&1") ||
      !runCommand("ip route add 224.0.0.0/4 dev lo >/dev/null 2>&1")) {
    *whyNot = "cannot set up lo with ip(8) in the new namespace";
    return false;
  }
  return true;
}

}  // namespace quorvel::testkit
