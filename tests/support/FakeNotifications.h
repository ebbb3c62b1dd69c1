#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testkit {

// A desktop notification service (org.freedesktop.Notifications) on a bus,
// served by a thread of its own on a connection of its own, which records
// every call and can play the user clicking an action.
//
// Thread-safe: the test reads what it recorded from any thread.
class FakeNotifications {
 public:
  struct Notify {
    std::string appName;
    uint32_t replacesId = 0;
    std::string appIcon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;  // the string hints
    int32_t expireTimeout = 0;
    uint32_t id = 0;  // the id it was given
  };

  struct Behaviour {
    // Each notification closes of itself this long after it was shown or
    // last replaced, with NotificationClosed (reason 1, expired); 0: never.
    double closeAfterSeconds = 0;
    // Takes the name and never answers a call.
    bool silent = false;
  };

  // Owns the name on the bus at the address, listing these capabilities.
  FakeNotifications(const std::string& busAddress, std::vector<std::string> capabilities,
                    Behaviour behaviour);
  FakeNotifications(const std::string& busAddress, std::vector<std::string> capabilities)
      : FakeNotifications(busAddress, std::move(capabilities), Behaviour()) {}
  ~FakeNotifications();
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  // True once the name is owned and the object serves calls.
  bool ready() const;
  std::vector<Notify> notifications() const;
  // What CloseNotification was asked to close, in order.
  std::vector<uint32_t> closed() const;
  // What closed of itself, in order.
  std::vector<uint32_t> expired() const;
  // The notifications shown now: neither closed nor expired.
  std::vector<uint32_t> open() const;
  // Every call received, answered or not, by method name.
  size_t calls(const std::string& method) const;
  // Emits ActionInvoked(id, action) as the service, and returns once it is
  // sent.
  void invokeAction(uint32_t id, const std::string& action);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Sends ActionInvoked(id, action) from a connection that is not the
// service's, with the service's path and interface, then makes a call to the
// service from that same connection: once it returns, the bus has handed the
// look-alike signal on.
void sendLookAlikeAction(const std::string& busAddress, uint32_t id, const std::string& action);

}  // namespace quorvel::testkit
