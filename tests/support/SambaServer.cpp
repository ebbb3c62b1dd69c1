#include "support/SambaServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/TemporaryHome.h"
#include "support/Wait.h"

namespace quorvel::testkit {

namespace {

using namespace std::chrono_literals;

bool connects(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &target.sin_addr);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  close(fd);
  return connected;
}

}  // namespace

bool waitForTcpPort(const std::string& address, int port, std::chrono::milliseconds bound) {
  return waitFor([&] { return connects(address, port); }, bound);
}

std::string SambaServer::program() {
  for (const char* candidate : {"/usr/sbin/smbd", "/usr/bin/smbd"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

bool SambaServer::start(std::string* whyNot) {
  const std::string smbd = program();
  if (smbd.empty()) {
    *whyNot = "smbd is not installed (package samba)";
    return false;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/quorvel-smbd-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *whyNot = "cannot make a folder for smbd";
    return false;
  }
  folder_ = pattern;
  // The guest (nobody) reads the shares: every folder on the way is open
  // to it; the server's own state stays root's.
  chmod(folder_.c_str(), 0755);
  std::string config =
      "[global]\n"
      "  server role = standalone server\n"
      "  map to guest = Bad User\n"
      "  guest account = nobody\n"
      "  interfaces = " + address_ + "/32\n"
      "  bind interfaces only = yes\n"
      "  smb ports = 445\n"
      "  disable netbios = yes\n"
      "  load printers = no\n"
      "  printing = bsd\n"
      "  printcap name = /dev/null\n"
      "  disable spoolss = yes\n";
  for (const char* name : {"lock", "state", "cache", "private", "pid", "ncalrpc"}) {
    const std::string path = folder_ + "/" + name;
    mkdir(path.c_str(), 0700);
    config += std::string("  ") +
              (std::string(name) == "private" ? "private dir"
               : std::string(name) == "ncalrpc" ? "ncalrpc dir"
                                                 : std::string(name) + " directory") +
              " = " + path + "\n";
  }
  config += "  log file = " + folder_ + "/log\n  log level = 1\n";
  const std::string sharesRoot = folder_ + "/shares";
  mkdir(sharesRoot.c_str(), 0755);
  int index = 0;
  for (const auto& [name, share] : shares_) {
    const std::string path = sharesRoot + "/" + std::to_string(++index);
    mkdir(path.c_str(), 0755);
    for (const auto& [file, contents] : share.files) {
      writeWholeFile(path + "/" + file, contents);
      chmod((path + "/" + file).c_str(), 0644);
    }
    config += "[" + name + "]\n  path = " + path + "\n  read only = yes\n  guest ok = " +
              (share.guestOk ? "yes" : "no") + "\n";
  }
  const std::string configPath = folder_ + "/smb.conf";
  writeWholeFile(configPath, config);
  if (!daemon_.start(smbd, {"--foreground", "--no-process-group", "--debug-stdout", "-s",
                            configPath},
                     {}, whyNot)) {
    return false;
  }
  if (!waitForTcpPort(address_, 445, 30s)) {
    *whyNot = "smbd does not take connections on " + address_ + ":445: " + daemon_.output();
    return false;
  }
  return true;
}

std::string SambaServer::log() const {
  return daemon_.output() + readFile(folder_ + "/log");
}

SambaServer::~SambaServer() {
  if (daemon_.running()) {
    daemon_.signal(SIGTERM);
    if (!daemon_.waitForExit(10s)) daemon_.kill();
  }
  if (!folder_.empty() && std::getenv("QUORVEL_KEEP_TEST_HOME") == nullptr) removeTree(folder_);
}

}  // namespace quorvel::testkit
