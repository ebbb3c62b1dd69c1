#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/ServerDelegate.h"

namespace quorvel {

// The sender of a datagram as intake names it: the dotted IPv4 address of
// a socket address as the receive call filled it (a sockaddr_in), or none
// for anything else (another family, a buffer too short). The port is left
// out: a box may send each datagram from a new port.
std::optional<std::string> ipv4SenderOf(const Bytes& socketAddress);

// The socket address of a sender with this dotted IPv4 address and port, as
// the receive call would fill it; empty when the text is no dotted IPv4
// address. For tests, benchmarks and fuzz targets that feed intake directly.
Bytes ipv4SocketAddress(const std::string& dotted, uint16_t port = 0);

}  // namespace quorvel
