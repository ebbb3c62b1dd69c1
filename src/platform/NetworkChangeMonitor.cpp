#include "platform/NetworkChangeMonitor.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include "base/UniqueFd.h"
#include "platform/RunLoop.h"
#include "platform/SocketSource.h"

namespace quorvel::platform {

std::unique_ptr<NetworkChangeMonitor> NetworkChangeMonitor::start(RunLoop& loop,
                                                                  std::function<void()> onChange,
                                                                  std::string* whyNot) {
  UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!fd) {
    if (whyNot != nullptr) *whyNot = std::strerror(errno);
    return nullptr;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    if (whyNot != nullptr) *whyNot = std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<NetworkChangeMonitor> monitor(new NetworkChangeMonitor(std::move(onChange)));
  monitor->socket_ = std::make_unique<SocketSource>(
      std::move(fd), loop, [raw = monitor.get()](SocketSource& source, SocketEvent) { raw->drain(source.native()); });
  return monitor;
}

NetworkChangeMonitor::NetworkChangeMonitor(std::function<void()> onChange)
    : onChange_(std::move(onChange)) {}

NetworkChangeMonitor::~NetworkChangeMonitor() { invalidate(); }

void NetworkChangeMonitor::invalidate() {
  if (socket_) socket_->invalidate();
}

bool NetworkChangeMonitor::isValid() const { return socket_ && socket_->isValid(); }

void NetworkChangeMonitor::drain(int fd) {
  // Large enough for a full batch of address messages at a time.
  alignas(nlmsghdr) char buffer[32768];
  bool changed = false;
  while (true) {
    sockaddr_nl sender{};
    socklen_t senderLength = sizeof sender;
    ssize_t count = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender),
                             &senderLength);
    if (count > 0) {
      // Only the kernel speaks for the interfaces.
      if (sender.nl_pid == 0) changed = true;
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    // The kernel dropped messages because we fell behind: a change happened
    // all the same, and the socket keeps working.
    if (count < 0 && errno == ENOBUFS) {
      changed = true;
      continue;
    }
    break;
  }
  if (!changed) return;
  ++batchCount_;
  if (onChange_) onChange_();
}

}  // namespace quorvel::platform
