#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

// One place a datagram goes: a dotted IPv4 address (a multicast group or a
// host) and a UDP port.
struct AnnounceDestination {
  std::string address;
  uint16_t port = 0;

  bool operator==(const AnnounceDestination&) const = default;
};

// The sending side of quorvel-announce: one IPv4 UDP socket for every
// datagram of a run.
//
// Multicast leaves by the chosen interface (IP_MULTICAST_IF), is looped back
// so that a daemon on this very host hears it, and travels the given number
// of hops (1 by default, so it stays on the local network). With an
// interface the socket is also bound to that interface's address, which
// then is the source of unicast datagrams too. Broadcast destinations are
// allowed.
//
// Owns its descriptor; used from one thread.
class AnnounceSender {
 public:
  AnnounceSender() = default;
  ~AnnounceSender();
  AnnounceSender(const AnnounceSender&) = delete;
  AnnounceSender& operator=(const AnnounceSender&) = delete;
  AnnounceSender(AnnounceSender&& other) noexcept;
  AnnounceSender& operator=(AnnounceSender&& other) noexcept;

  // Opens the socket. interface: a name or a dotted IPv4 address, or none
  // for the system's choice. ttlGiven: also set the unicast TTL. On failure
  // the reason is stored in error.
  bool open(const std::optional<std::string>& interface, int ttl, bool ttlGiven,
            std::string* error);

  // Sends the payload as one datagram; on failure the reason is stored in
  // error.
  bool send(const std::string& payload, const AnnounceDestination& destination,
            std::string* error);
  // The errno of the last failed send, 0 when it failed otherwise.
  int lastSendError() const { return lastSendError_; }

 private:
  int fd_ = -1;
  int lastSendError_ = 0;
};

}  // namespace quorvel
