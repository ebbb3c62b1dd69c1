#include "net/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/UniqueFd.h"
#include "log/Logger.h"
#include "platform/RunLoop.h"
#include "platform/SocketSource.h"

namespace quorvel {

namespace {

constexpr size_t RECEIVE_BUFFER_SIZE = 65536;
// Datagrams read per system call, and at most per read event: a flood is
// read in batches, one loop turn and one log write for many datagrams,
// while the other sources of the loop (the other sockets, the steps of the
// event-processing thread) still get their turn between two batches.
constexpr size_t DATAGRAMS_PER_CALL = 32;
constexpr size_t DATAGRAMS_PER_READ_EVENT = 256;
constexpr socklen_t SENDER_ADDRESS_SIZE = 128;
// Room in the kernel for a burst of datagrams while the main thread is busy:
// about 2,000 typical disk events, or 50 ms of a flood of 20,000 a second,
// before the kernel starts dropping.
constexpr int SOCKET_RECEIVE_BUFFER_SIZE = 1 << 20;

void logStarted() { Logger::logMessage("Server has been started!", LOG_TYPE_INFORMATION); }
void logStopped() { Logger::logMessage("Server has been stopped!", LOG_TYPE_INFORMATION); }
void logCannotCreate(int error) {
  Logger::logMessage(std::string("Server socket cannot be created. Reason: ") +
                         std::strerror(error),
                     LOG_TYPE_ERROR);
}

int setIntOption(int fd, int level, int option, int value) {
  return setsockopt(fd, level, option, &value, sizeof value) == 0 ? 0 : errno;
}

// Joins or leaves (option) the group on the interface of sourceAddress.
// Dotted text that does not convert becomes 255.255.255.255 and goes to the
// system as it is, which refuses it. Without a socket nothing is asked.
bool changeMembership(const platform::SocketSource* socket, int option, const std::string& group,
                      const std::string& sourceAddress) {
  int fd = socket ? socket->native() : -1;
  if (fd == -1) return false;
  ip_mreq request{};
  request.imr_multiaddr.s_addr = inet_addr(group.c_str());
  request.imr_interface.s_addr = inet_addr(sourceAddress.c_str());
  return setsockopt(fd, IPPROTO_IP, option, &request, sizeof request) == 0;
}

// Asks for SOCKET_RECEIVE_BUFFER_SIZE. The system caps the request at its
// own maximum (net.core.rmem_max) without failing, so the size granted is
// read back and logged when it is smaller; the endpoint works either way.
void enlargeReceiveBuffer(int fd) {
  (void)setIntOption(fd, SOL_SOCKET, SO_RCVBUF, SOCKET_RECEIVE_BUFFER_SIZE);
  int reported = 0;
  socklen_t length = sizeof reported;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &reported, &length) != 0) return;
  // Linux reports twice the size it grants, the other half being its own
  // bookkeeping.
  int granted = reported / 2;
  if (granted < SOCKET_RECEIVE_BUFFER_SIZE) {
    Logger::logMessage("Server receive buffer is " + std::to_string(granted) +
                           " bytes, less than the " +
                           std::to_string(SOCKET_RECEIVE_BUFFER_SIZE) + " bytes asked for",
                       LOG_TYPE_WARNING);
  }
}

}  // namespace

void SocketReadCallback(platform::SocketSource* socket, platform::SocketEvent type,
                        const void* address, const void* data, void* info) {
  auto* server = static_cast<Server*>(info);
  assert(server != nullptr);
  assert(socket != nullptr && socket == server->socketSource());
  assert(type == platform::SocketEvent::READ);
  assert(address == nullptr && data == nullptr);
  (void)socket;
  (void)type;
  (void)address;
  (void)data;
  server->_readData();
}

Server::Server() = default;

Server::~Server() { stop(); }

void Server::startOnPort(int32_t port) { startOnAddress(std::nullopt, port); }

void Server::startOnAddress(const std::optional<std::string>& address, int32_t port) {
  if (port < 1 || port > 65535) {
    startError_ = EINVAL;
    logCannotCreate(EINVAL);
    stop();
    return;
  }
  assert(port_ == 0 && "starting a started endpoint");

  int error = 0;
  bool started = _setupSocketListeningOnAddress(address, static_cast<uint64_t>(port), error);
  startError_ = error;
  if (started) {
    port_ = static_cast<uint64_t>(port);
    multicastSourceAddresses_ = std::vector<std::string>();
    logStarted();
  } else {
    logCannotCreate(error);
    stop();
  }
}

bool Server::_setupSocketListeningOnAddress(const std::optional<std::string>& address,
                                            uint64_t port, int& error) {
  assert(port < 65536);
  assert(!socketSource_);

  int err = 0;
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) err = errno;

  // Several endpoints may bind one port: two configured groups may share
  // it, and so may the daemons of users logged in at the same time. Only
  // multicast is shared, though: Linux hands each datagram sent straight to
  // the host (all that arrives with JoinIGMP false) to one socket of the
  // port alone, so of two users' daemons only one receives it.
  if (err == 0) err = setIntOption(fd.get(), SOL_SOCKET, SO_REUSEPORT, 1);
  if (err == 0) err = setIntOption(fd.get(), SOL_SOCKET, SO_REUSEADDR, 1);
  // Without this Linux hands a group's datagrams to every socket on the
  // port as soon as any socket of the host joined the group; with it each
  // endpoint receives only the groups it joined itself.
  if (err == 0) err = setIntOption(fd.get(), IPPROTO_IP, IP_MULTICAST_ALL, 0);

  if (err == 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = address ? inet_addr(address->c_str()) : htonl(INADDR_ANY);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) err = errno;
  }

  if (err == 0) enlargeReceiveBuffer(fd.get());

  if (err == 0) {
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) err = errno;
  }

  if (err == 0) {
    socketSource_ = std::make_unique<platform::SocketSource>(
        std::move(fd), platform::RunLoop::current(),
        [this](platform::SocketSource& source, platform::SocketEvent event) {
          SocketReadCallback(&source, event, nullptr, nullptr, this);
        });
  }

  assert((err == 0) == static_cast<bool>(socketSource_));
  error = err;
  return err == 0;
}

void Server::_readData() {
  int fd = socketSource_ ? socketSource_->native() : -1;
  assert(fd >= 0);
  if (fd < 0) return;
  if (!buffers_) buffers_.reset(new uint8_t[RECEIVE_BUFFER_SIZE * DATAGRAMS_PER_CALL]);

  // The lines intake logs for these datagrams are written together.
  Logger::Batch batch;
  std::array<mmsghdr, DATAGRAMS_PER_CALL> headers;
  std::array<iovec, DATAGRAMS_PER_CALL> vectors;
  std::array<sockaddr_storage, DATAGRAMS_PER_CALL> senders;
  static_assert(sizeof(sockaddr_storage) >= SENDER_ADDRESS_SIZE);
  for (size_t read = 0; read < DATAGRAMS_PER_READ_EVENT;) {
    for (size_t i = 0; i < DATAGRAMS_PER_CALL; ++i) {
      vectors[i] = {buffers_.get() + i * RECEIVE_BUFFER_SIZE, RECEIVE_BUFFER_SIZE};
      headers[i] = {};
      headers[i].msg_hdr.msg_name = &senders[i];
      headers[i].msg_hdr.msg_namelen = SENDER_ADDRESS_SIZE;
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int count = recvmmsg(fd, headers.data(), DATAGRAMS_PER_CALL, MSG_DONTWAIT, nullptr);
    if (count <= 0) {
      // The socket said it had a datagram: on the first call, a failure is
      // one; later it only means the socket is empty.
      if (read == 0) Logger::logMessage("Server could not read data", LOG_TYPE_ERROR);
      return;
    }
    read += static_cast<size_t>(count);
    for (int i = 0; i < count; ++i) {
      if (headers[i].msg_len == 0) {
        Logger::logMessage("Server could not read data", LOG_TYPE_ERROR);
        continue;
      }
      // Held for the call, so that a delegate replaced meanwhile stays alive.
      std::shared_ptr<ServerDelegate> receiver = delegate_;
      if (!receiver) continue;
      const uint8_t* bytes = static_cast<const uint8_t*>(vectors[i].iov_base);
      Bytes data(bytes, bytes + headers[i].msg_len);
      const auto* senderBytes = reinterpret_cast<const uint8_t*>(&senders[i]);
      Bytes address(senderBytes, senderBytes + std::min<socklen_t>(headers[i].msg_hdr.msg_namelen,
                                                                   SENDER_ADDRESS_SIZE));
      receiver->serverReceivedDataFromAddress(*this, data, address);
    }
    // Fewer than asked for: the socket is empty now.
    if (static_cast<size_t>(count) < DATAGRAMS_PER_CALL) return;
  }
}

void Server::stop() {
  port_ = 0;
  if (socketSource_) {
    socketSource_->invalidate();
    socketSource_.reset();
  }
  logStopped();
}

void Server::joinMulticastGroup(const std::string& group, const std::string& sourceAddress) {
  if (!changeMembership(socketSource_.get(), IP_ADD_MEMBERSHIP, group, sourceAddress)) {
    Logger::logMessage("Server cannot join multicast group " + group + " at port " +
                           std::to_string(static_cast<int>(port_)),
                       LOG_TYPE_ERROR);
    return;
  }
  multicastGroup_ = group;
  multicastSourceAddresses_.push_back(sourceAddress);
}

void Server::dropMulticastGroup(const std::string& group, const std::string& sourceAddress) {
  if (!changeMembership(socketSource_.get(), IP_DROP_MEMBERSHIP, group, sourceAddress)) {
    Logger::logMessage("Server cannot drop multicast group " + group + " (source addr " +
                           sourceAddress + ") at port " + std::to_string(static_cast<int>(port_)),
                       LOG_TYPE_ERROR);
    return;
  }
  auto last = std::find(multicastSourceAddresses_.rbegin(), multicastSourceAddresses_.rend(),
                        sourceAddress);
  if (last != multicastSourceAddresses_.rend()) {
    multicastSourceAddresses_.erase(std::next(last).base());
  }
}

}  // namespace quorvel
