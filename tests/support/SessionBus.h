#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/DaemonProcess.h"

namespace quorvel::testkit {

// A private D-Bus session bus: a dbus-daemon of its own, with a bus
// configuration of the kit's that starts on demand only the services the
// test names, so that no notification daemon, file manager or other
// service the machine has installed answers (or fails to start and keeps
// a caller waiting) unless the test asks for it. While it lives,
// DBUS_SESSION_BUS_ADDRESS points at it, so that every child the test
// starts afterwards uses it. Destroying it stops the bus and waits for each
// program connected to it to end (killing one that stays), so that none
// outlives the test's temporary HOME.
//
// Used from the thread that made it; one at a time per process.
class SessionBus {
 public:
  // What the bus may start on demand.
  struct Services {
    // Names of the machine's session services (their files in
    // /usr/share/dbus-1/services, without ".service"); a trailing "*"
    // takes every name with that beginning, as "org.gtk.vfs.*" for gvfs.
    std::vector<std::string> installed;
    // Folders of the test's own service files.
    std::vector<std::string> folders;
  };

  SessionBus() = default;
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // False when the bus could not start, or a named installed service is
  // missing (the reason in whyNot).
  bool start(std::string* whyNot, const Services& services = {});
  const std::string& address() const { return address_; }

  // Where the machine keeps its session services.
  static constexpr const char* INSTALLED_SERVICES = "/usr/share/dbus-1/services";

 private:
  std::vector<int> connectedProcesses() const;
  bool writeConfiguration(const Services& services, std::string* whyNot);

  DaemonProcess daemon_;
  std::string folder_;  // the configuration, the services offered, the socket
  std::string address_;
  std::optional<std::string> savedAddress_;
  bool started_ = false;
};

// A service on a bus: owns a well-known name and answers every call of its
// one interface (described by introspection XML) with an empty reply, or
// with the reply given for the method, recording each call as
// "Method (arguments as GVariant text)". Serves on a thread of its own, so
// that it answers while the test waits for a child.
class BusRecorder {
 public:
  struct Method {
    std::string name;
    std::string reply;  // GVariant text of the reply tuple; "()" when empty
  };

  BusRecorder(std::string address, std::string busName, std::string objectPath,
              std::string interfaceXml, std::vector<Method> methods);
  ~BusRecorder();
  BusRecorder(const BusRecorder&) = delete;
  BusRecorder& operator=(const BusRecorder&) = delete;

  // False when the name could not be taken (the reason in whyNot).
  bool ready(std::string* whyNot) const;
  std::vector<std::string> calls() const;

  // The desktop's notification server and file manager service.
  static const char* const NOTIFICATIONS_XML;
  static const char* const FILE_MANAGER_XML;

 private:
  void serve();

  const std::string address_, busName_, objectPath_, interfaceXml_;
  const std::vector<Method> methods_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::string whyNot_;
  std::atomic<int> state_{0};  // 0 starting, 1 serving, 2 failed
  std::atomic<bool> stop_{false};
  void* context_ = nullptr;
  std::thread thread_;
};

}  // namespace quorvel::testkit
