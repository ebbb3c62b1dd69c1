#include "net/SenderAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace quorvel {

std::optional<std::string> ipv4SenderOf(const Bytes& socketAddress) {
  if (socketAddress.size() < sizeof(sockaddr_in)) return std::nullopt;
  sockaddr_in address{};
  std::memcpy(&address, socketAddress.data(), sizeof address);
  if (address.sin_family != AF_INET) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

Bytes ipv4SocketAddress(const std::string& dotted, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, dotted.c_str(), &address.sin_addr) != 1) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
  return Bytes(bytes, bytes + sizeof address);
}

}  // namespace quorvel
