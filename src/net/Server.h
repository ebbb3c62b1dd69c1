#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/ServerDelegate.h"

namespace quorvel {

namespace platform {
class SocketSource;
enum class SocketEvent;
}  // namespace platform

class Server;

// The read handler of an endpoint's socket source. `info` is the endpoint;
// a read event carries neither an address nor data.
void SocketReadCallback(platform::SocketSource* socket, platform::SocketEvent type,
                        const void* address, const void* data, void* info);

// One UDP endpoint: an IPv4 datagram socket bound to one port on every
// local interface, watched by the run loop of the thread that started it.
// Each datagram that arrives is read whole and handed, with the sender's
// socket address, to the delegate; nothing is interpreted or answered.
//
// The endpoint can join multicast groups on local interfaces and keeps the
// record of its joins (multicastGroup, multicastSourceAddresses) that the
// daemon's membership refresh walks.
//
// Threads: every operation, and every delivery, happens on the thread that
// started the endpoint; there is no lock. Datagrams are delivered only while
// that thread serves its run loop, so a delegate set before control returns
// to the loop sees every datagram. The delegate must not stop or destroy the
// endpoint from within its call.
//
// Ownership: the endpoint owns its socket source, which owns the descriptor;
// stop() and destruction close it. The endpoint holds its delegate
// (shared); the socket source refers back to the endpoint without holding
// it, which is why destruction stops the endpoint first.
class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds every local interface. The outcome shows in port(): non-zero
  // after success, 0 after a failure (which is logged).
  void startOnPort(int32_t port);
  // Binds the given local IPv4 address, or every interface without one.
  void startOnAddress(const std::optional<std::string>& address, int32_t port);
  // Closes the socket if there is one; logs on every call.
  void stop();

  // Joins the group (dotted IPv4 multicast address) on the local interface
  // that has sourceAddress; any-source. Failures are logged and leave the
  // record as it was.
  void joinMulticastGroup(const std::string& group, const std::string& sourceAddress);
  // Leaves the group on that interface and forgets one recorded join of
  // sourceAddress.
  void dropMulticastGroup(const std::string& group, const std::string& sourceAddress);

  // 0 while stopped; the bound port while started.
  uint64_t port() const { return port_; }
  // Why the last start failed (an errno; EINVAL for a port out of range),
  // 0 after a successful one and before any.
  int startError() const { return startError_; }
  // The socket source; present exactly while started.
  platform::SocketSource* socketSource() const { return socketSource_.get(); }
  // The group of the last successful join, as the caller wrote it.
  const std::optional<std::string>& multicastGroup() const { return multicastGroup_; }
  // The source address of every join in force, in the order of the joins.
  const std::vector<std::string>& multicastSourceAddresses() const {
    return multicastSourceAddresses_;
  }
  const std::shared_ptr<ServerDelegate>& delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ServerDelegate> delegate) { delegate_ = std::move(delegate); }

 private:
  friend void SocketReadCallback(platform::SocketSource* socket, platform::SocketEvent type,
                                 const void* address, const void* data, void* info);

  // Opens, configures, binds and watches the socket. On failure nothing
  // stays open and `error` receives the errno of the failing step; the
  // caller says so.
  bool _setupSocketListeningOnAddress(const std::optional<std::string>& address, uint64_t port,
                                      int& error);
  // Reads the datagrams that wait, a few hundred at most, and hands each to
  // the delegate.
  void _readData();

  uint64_t port_ = 0;
  int startError_ = 0;
  std::unique_ptr<platform::SocketSource> socketSource_;
  // Room for one batch of datagrams of the largest size, made at the first
  // read; only the bytes that datagrams fill are ever touched.
  std::unique_ptr<uint8_t[]> buffers_;
  std::optional<std::string> multicastGroup_;
  std::vector<std::string> multicastSourceAddresses_;
  std::shared_ptr<ServerDelegate> delegate_;
};

}  // namespace quorvel
