#pragma once

#include <chrono>
#include <map>
#include <string>

#include "support/DaemonProcess.h"

namespace quorvel::testkit {

// A real Samba file server (smbd, in the foreground) for the current
// network namespace, listening on one address only, with its whole state
// (configuration, lock, state, cache, private and pid folders, log) in a
// temporary folder of its own, so that neither the machine's Samba nor a
// second server in another test is touched. Guests are welcome where a
// share says so ("map to guest = Bad User": an unknown user is the guest).
//
// Call start() inside a private network namespace (it needs root); the
// server stops (SIGTERM, then SIGKILL) and its folder goes when the object
// is destroyed. Used from the thread that made it.
class SambaServer {
 public:
  struct Share {
    bool guestOk = true;
    // File name -> contents, put in the share's folder.
    std::map<std::string, std::string> files;
  };

  explicit SambaServer(std::string address) : address_(std::move(address)) {}
  ~SambaServer();
  SambaServer(const SambaServer&) = delete;
  SambaServer& operator=(const SambaServer&) = delete;

  // Before start.
  void addShare(const std::string& name, const Share& share) { shares_[name] = share; }

  // Starts smbd and waits until it takes connections; false with the
  // reason when it is missing or does not come up.
  bool start(std::string* whyNot);

  const std::string& address() const { return address_; }
  std::string log() const;

  // Where smbd is, or empty when it is not installed.
  static std::string program();

 private:
  std::string address_;
  std::map<std::string, Share> shares_;
  std::string folder_;
  DaemonProcess daemon_;
};

// Waits until a TCP connection to the address and port succeeds.
bool waitForTcpPort(const std::string& address, int port, std::chrono::milliseconds bound);

}  // namespace quorvel::testkit
