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
#include "platform/Translation.h"

namespace quorvel {

namespace {

// Far above what a daemon with a thousand disks writes.
constexpr size_t MAXIMUM_STATUS_FILE_SIZE = 16 << 20;

// Scripts read the English reason; people read their own language.
int notRunning(bool json, const std::string& desktop, const std::string& why,
               const std::string& translated, std::string* output) {
  if (json) {
    *output = "{\n  \"running\": false,\n  \"desktop\": " + jsonString(desktop) +
              ",\n  \"reason\": " + jsonString(why) + "\n}\n";
  } else {
    *output = translated + "\n";
  }
  return StatusCommand::EXIT_NOT_RUNNING;
}

}  // namespace

int StatusCommand::run(bool json, std::string* output) {
  const std::string desktop = platform::DirectoryFinder::desktopDirectory().value_or("");
  if (!platform::InstanceLock::isHeld(desktop)) {
    return notRunning(
        json, desktop, "No Quorvel daemon is running for the desktop folder " + desktop,
        platform::formatText(_("No Quorvel daemon is running for the desktop folder %s"),
                             desktop.c_str()),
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
    const std::string file = path.value_or("(none)");
    return notRunning(
        json, desktop,
        "A Quorvel daemon runs for the desktop folder " + desktop + ", but its status file " +
            file + " cannot be read; it may still be starting",
        platform::formatText(_("A Quorvel daemon runs for the desktop folder %s, but its status "
                               "file %s cannot be read; it may still be starting"),
                             desktop.c_str(), file.c_str()),
        output);
  }
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  *output = json ? StatusJson::render(*status, now) : StatusText::render(*status, now);
  return EXIT_RUNNING;
}

}  // namespace quorvel
