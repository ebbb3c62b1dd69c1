#include "support/Udp.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quorvel::testkit {

uint16_t freeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    port = ntohs(local.sin_port);
  }
  close(fd);
  return port;
}

bool sendDatagram(const std::string& toAddress, uint16_t port, const std::string& payload,
                  const std::optional<std::string>& multicastInterface, uint16_t* fromPort) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = true;
  if (multicastInterface) {
    in_addr interface{};
    interface.s_addr = inet_addr(multicastInterface->c_str());
    ok = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) == 0;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = inet_addr(toAddress.c_str());
  ok = ok && sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(payload.size());
  if (ok && fromPort != nullptr) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ok = getsockname(fd, reinterpret_cast<sockaddr*>(&from), &length) == 0;
    *fromPort = ntohs(from.sin_port);
  }
  close(fd);
  return ok;
}

BoundSender::BoundSender(const std::string& fromAddress) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  in_addr interface{};
  if (inet_pton(AF_INET, fromAddress.c_str(), &interface) != 1) {
    close(fd);
    return;
  }
  local.sin_addr = interface;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

BoundSender::~BoundSender() {
  if (fd_ >= 0) close(fd_);
}

bool BoundSender::send(const std::string& toAddress, uint16_t port,
                       const std::string& payload) const {
  if (fd_ < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = inet_addr(toAddress.c_str());
  return sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                sizeof to) == static_cast<ssize_t>(payload.size());
}

int bindPlainUdpSocket(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

size_t openDescriptorCount() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  size_t count = 0;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  return count - 1;  // the folder's own descriptor
}

bool waitReadable(int fd, int milliseconds) {
  pollfd watch{fd, POLLIN, 0};
  return poll(&watch, 1, milliseconds) == 1 && (watch.revents & POLLIN) != 0;
}

bool hasPendingDatagram(int fd) { return waitReadable(fd, 0); }

bool groupJoined(const std::string& group) {
  in_addr address{};
  if (inet_pton(AF_INET, group.c_str(), &address) != 1) return false;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", address.s_addr);
  std::ifstream table("/proc/net/igmp");
  std::stringstream text;
  text << table.rdbuf();
  return text.str().find(hex) != std::string::npos;
}

bool setMembership(int fd, int option, const std::string& group,
                   const std::string& interfaceAddress) {
  ip_mreq request{};
  if (inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr) != 1 ||
      inet_pton(AF_INET, interfaceAddress.c_str(), &request.imr_interface) != 1) {
    return false;
  }
  return setsockopt(fd, IPPROTO_IP, option, &request, sizeof request) == 0;
}

}  // namespace quorvel::testkit
