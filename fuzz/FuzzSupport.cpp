#include "FuzzSupport.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/SystemLog.h"
#include "support/TemporaryHome.h"

namespace quorvel::fuzzing {

namespace {

testkit::TemporaryHome* gHome = nullptr;

void removeTemporaryHome() {
  delete gHome;
  gHome = nullptr;
}

}  // namespace

std::string makeTemporaryHome() {
  gHome = new testkit::TemporaryHome("quorvel-fuzz");
  if (!gHome->ready()) {
    std::fprintf(stderr, "fuzz: %s\n", gHome->whyNot().c_str());
    std::abort();
  }
  // No session bus and no desktop: nothing may reach the user's session.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::atexit(removeTemporaryHome);
  return gHome->root();
}

void quietSystemLog() {
  // The log's own one-time opening happens first, so that it cannot undo
  // this later; then the connection is opened again without LOG_PERROR, and
  // the mask lets nothing through (the messages are still built, so their
  // code still runs), sparing a connection attempt per line.
  platform::SystemLog::open();
  openlog("Quorvel", LOG_ODELAY, LOG_DAEMON);
  setlogmask(LOG_MASK(LOG_EMERG));
}

bool writeWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  return testkit::writeWholeFile(path,
                                 std::string_view(reinterpret_cast<const char*>(data), size));
}

std::string readWholeFile(const std::string& path) { return testkit::readFile(path); }

void emptyFolder(const std::string& path) { testkit::emptyFolder(path); }

void fail(const char* why) {
  std::fprintf(stderr, "fuzz: %s\n", why);
  std::abort();
}

}  // namespace quorvel::fuzzing
