#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvel::platform {

class RunLoop;
class SocketSource;

// Reports changes of the machine's IPv4 interface addresses: an rtnetlink
// socket subscribed to the kernel's IPv4 address notifications, watched by a
// run loop. Each time the socket becomes readable every waiting message is
// read, and then the handler runs once, so a burst of changes the kernel
// reported together gives one call. The messages themselves are not looked
// at: the handler finds out for itself what the addresses are now.
//
// Used on the thread of its run loop only. The monitor owns its socket;
// destruction or invalidate() stops the watch, then closes the socket.
class NetworkChangeMonitor {
 public:
  // A running monitor, or nullptr with the system's reason in whyNot when
  // the socket cannot be opened or subscribed.
  static std::unique_ptr<NetworkChangeMonitor> start(RunLoop& loop, std::function<void()> onChange,
                                                     std::string* whyNot);
  ~NetworkChangeMonitor();
  NetworkChangeMonitor(const NetworkChangeMonitor&) = delete;
  NetworkChangeMonitor& operator=(const NetworkChangeMonitor&) = delete;

  // Stops reporting and closes the socket; any number of times.
  void invalidate();
  bool isValid() const;

  // How many batches have been read so far (the handler ran that often).
  // Lets tests wait until a change has been seen, whatever it led to.
  uint64_t batchCount() const { return batchCount_; }

 private:
  explicit NetworkChangeMonitor(std::function<void()> onChange);
  void drain(int fd);

  std::function<void()> onChange_;
  std::unique_ptr<SocketSource> socket_;
  uint64_t batchCount_ = 0;
};

}  // namespace quorvel::platform
