#pragma once

#include <cstdint>
#include <vector>

namespace quorvel {

class Server;

using Bytes = std::vector<uint8_t>;

// The receiver of a UDP endpoint's datagrams. Called on the thread that
// started the endpoint, once per datagram, before the endpoint's read handler
// returns. The default ignores the datagram.
class ServerDelegate {
 public:
  virtual ~ServerDelegate() = default;

  // data: exactly the received bytes. address: the sender's socket address
  // as the receive call filled it, with the length it reported.
  virtual void serverReceivedDataFromAddress(Server& /*server*/, const Bytes& /*data*/,
                                             const Bytes& /*address*/) {}
};

}  // namespace quorvel
