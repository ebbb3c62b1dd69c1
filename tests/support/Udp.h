#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::testkit {

// A UDP port on 127.0.0.1 that nothing was bound to a moment ago.
uint16_t freeUdpPort();

// Sends one datagram from a fresh socket. For a multicast destination,
// multicastInterface names the local address to send it from. fromPort, when
// given, receives the sender's port. True when the system took it.
bool sendDatagram(const std::string& toAddress, uint16_t port, const std::string& payload,
                  const std::optional<std::string>& multicastInterface = std::nullopt,
                  uint16_t* fromPort = nullptr);

// A sender with a source address of its own, as a second box on the LAN:
// its socket is bound to that local address (any port), and multicast
// leaves by the interface that has it. Move-only; closes its socket.
class BoundSender {
 public:
  explicit BoundSender(const std::string& fromAddress);
  ~BoundSender();
  BoundSender(BoundSender&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  BoundSender(const BoundSender&) = delete;
  BoundSender& operator=(const BoundSender&) = delete;

  // False when the address could not be bound (no interface has it).
  bool ready() const { return fd_ >= 0; }
  // One datagram; true when the system took it whole.
  bool send(const std::string& toAddress, uint16_t port, const std::string& payload) const;

 private:
  int fd_ = -1;
};

// A UDP socket bound to the port on every interface without any reuse
// option, or -1 when the system refuses; the caller closes it.
int bindPlainUdpSocket(uint16_t port);

// The number of descriptors this process has open.
size_t openDescriptorCount();

// Waits (without serving any run loop) until the descriptor is readable.
bool waitReadable(int fd, int milliseconds);
// True when a datagram waits on the descriptor.
bool hasPendingDatagram(int fd);

// Joins (IP_ADD_MEMBERSHIP) or leaves (IP_DROP_MEMBERSHIP) the group on the
// interface with the dotted address, on the socket directly; true when the
// system agreed.
bool setMembership(int fd, int option, const std::string& group,
                   const std::string& interfaceAddress);
// True when some socket of this network namespace is a member of the group,
// as the kernel's own table (/proc/net/igmp) says.
bool groupJoined(const std::string& group);

}  // namespace quorvel::testkit
