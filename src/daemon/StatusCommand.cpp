#include "daemon/StatusCommand.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "base/TextRules.h"
#include "daemon/DaemonStatus.h"
#include "daemon/StatusFile.h"
#include "daemon/StatusJson.h"
#include "daemon/StatusText.h"
#include "platform/DirectoryFinder.h"
#include "platform/InstanceLock.h"
#include "platform/RegularFile.h"

namespace quorvel {

namespace {

// Far above what a daemon with a thousand disks writes.
constexpr size_t MAXIMUM_STATUS_FILE_SIZE = 16 << 20;

int notRunning(bool json, const std::string& desktop, const std::string& why,
               std::string* output) {
  if (json) {
    *output = "{\n  \"running\": false,\n  \"desktop\": " + jsonString(desktop) +
              ",\n  \"reason\": " + jsonString(why) + "\n}\n";
  } else {
    *output = why + "\n";
  }
  return StatusCommand::EXIT_NOT_RUNNING;
}

}  // namespace

int StatusCommand::run(bool json, std::string* output) {
  const std::string desktop = platform::DirectoryFinder::desktopDirectory().value_or("");
  if (!platform::InstanceLock::isHeld(desktop)) {
    return notRunning(json, desktop,
                      "No Quorvel daemon is running for the desktop folder " + desktop,
                      output);
  }
  std::optional<std::string> path = StatusFile::pathFor(desktop);
  std::optional<DaemonStatus> status;
  if (path) {
    platform::RegularFile::Contents contents =
        platform::RegularFile::read(*path, MAXIMUM_STATUS_FILE_SIZE);
    if (contents.wasRead()) status = DaemonStatus::parse(contents.bytes);
  }
  if (!status) {
    return notRunning(json, desktop,
                      "A Quorvel daemon runs for the desktop folder " + desktop +
                          ", but its status file " + path.value_or("(none)") +
                          " cannot be read; it may still be starting",
                      output);
  }
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  *output = json ? StatusJson::render(*status, now) : StatusText::render(*status, now);
  return EXIT_RUNNING;
}

}  // namespace quorvel
