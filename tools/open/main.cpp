// quorvel-open: what a Quorvel launcher runs. Mounts the guest share that
// its one URL names, through GIO, and shows it in the file manager; where
// GIO cannot mount smb:// (KDE without gvfs-backends) it hands the URL to
// KIO. A failure is one desktop notification, one line on standard error
// and exit status 1. See --help and quorvel-open(1).

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ShareLocation.h"
#include "base/PropertyValue.h"
#include "daemon/ConfigurationFile.h"
#include "daemon/ConfigurationKeys.h"
#include "log/LogText.h"
#include "platform/DesktopOpener.h"
#include "platform/FailureNotification.h"
#include "platform/FolderWindow.h"
#include "platform/ShareMount.h"
#include "platform/Translation.h"

namespace {

using quorvel::ConfigurationFile;
using quorvel::KEY_GUEST_PASSWORD;
using quorvel::PropertyValue;
using quorvel::ShareLocation;
using quorvel::platform::DesktopOpener;
using quorvel::platform::FailureNotification;
using quorvel::platform::FolderWindow;
using quorvel::platform::ShareMount;
using quorvel::platform::formatText;

constexpr int EXIT_SHOWN = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Mounting gives up after this; an unreachable host must not keep a
// double-click waiting longer.
constexpr int MOUNT_BOUND_SECONDS = 15;
// What KIO's opener may take before it counts as having taken the URL.
constexpr int KIO_BOUND_SECONDS = 15;


// The password of the last way: the configuration's GuestPassword when it
// is a text, else the default. An empty one leaves that way out.
std::string guestPassword() {
  std::optional<PropertyValue> configuration =
      ConfigurationFile::read(ConfigurationFile::Lookup::READ_ONLY);
  if (configuration) {
    if (const PropertyValue* value = configuration->find(KEY_GUEST_PASSWORD)) {
      if (const std::string* text = value->asString()) return *text;
    }
  }
  return quorvel::DEFAULT_GUEST_PASSWORD;
}

const char* const USAGE =
    N_("Usage: quorvel-open smb://guest:@HOST/SHARE\n"
       "Mounts the guest share (as anonymous, else as guest) and shows it in the\n"
       "file manager. Exit status: 0 shown, 1 it could not be opened (a desktop\n"
       "notification says why), 2 wrong command line.\n");

void say(const std::string& text) {
  std::fprintf(stderr, "quorvel-open: %s\n", text.c_str());
}

int usageError(const std::string& text) {
  say(text);
  std::fputs(_(USAGE), stderr);
  return EXIT_USAGE;
}

std::string reasonFor(ShareMount::Outcome outcome, const ShareLocation& location,
                      const std::string& detail) {
  const std::string host = location.host;
  switch (outcome) {
    case ShareMount::Outcome::NeedsPassword:
      return formatText(_("The server %s asks for a password for this share. Quorvel opens "
                          "guest shares only."),
                        host.c_str());
    case ShareMount::Outcome::NoSuchShare:
      return formatText(
          _("The server %s has no share of that name (is the disk still plugged in?)."),
          host.c_str());
    case ShareMount::Outcome::NoServer:
      return formatText(_("No file server answers at %s."), host.c_str());
    case ShareMount::Outcome::TimedOut:
      return formatText(quorvel::platform::Translation::translatePlural(
                            "The server %s did not answer within %d second.",
                            "The server %s did not answer within %d seconds.",
                            MOUNT_BOUND_SECONDS),
                        host.c_str(), MOUNT_BOUND_SECONDS);
    case ShareMount::Outcome::NoBackend:
      return formatText(_("This computer cannot open network shares such as the one on %s (the "
                          "package gvfs-backends is missing)."),
                        host.c_str());
    default:
      return formatText(_("The share on %s could not be mounted: %s"), host.c_str(),
                        detail.c_str());
  }
}

// gvfs reports a host name that does not resolve as "Invalid argument",
// the same as a refused empty password: asked again here to say so.
bool isUnknownHostName(const std::string& host) {
  in_addr numeric{};
  if (inet_aton(host.c_str(), &numeric) != 0) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found != nullptr) freeaddrinfo(found);
  return error == EAI_NONAME || error == EAI_NODATA || error == EAI_FAIL || error == EAI_AGAIN;
}

// One notification, one line; the exit status of a failure.
int fail(const ShareLocation& location, const std::string& reason) {
  const std::string label = quorvel::escapeForLog(location.share);
  say(formatText(_("Could not open %s: %s"), label.c_str(),
                 quorvel::escapeForLog(reason).c_str()));
  std::string whyNot;
  if (!FailureNotification::send(formatText(_("Could not open %s"), location.share.c_str()),
                                 reason, &whyNot)) {
    say(formatText(_("The notification could not be shown: %s"), whyNot.c_str()));
  }
  return EXIT_FAILED;
}

int openThroughKio(const ShareLocation& location) {
  std::string used;
  std::string whyNot;
  if (DesktopOpener::handToKio(location.url, KIO_BOUND_SECONDS, &used, &whyNot)) {
    say(formatText(_("GIO cannot mount smb:// here; handed %s to %s"), location.url.c_str(),
                   used.c_str()));
    return EXIT_SHOWN;
  }
  return fail(location, reasonFor(ShareMount::Outcome::NoBackend, location, "") + " " +
                            formatText(_("KIO could not open it either: %s"), whyNot.c_str()));
}

// The ways to mount, in order: the URL as it stands (anonymous where gvfs
// offers it, else its user and empty password); the share without a user,
// where gvfs offers anonymous and Samba's guest shares take it; guest with
// a password that is not empty, unless the configuration sets it empty.
std::vector<ShareMount::Way> waysFor(const ShareLocation& location) {
  std::vector<ShareMount::Way> ways;
  ways.push_back({location.url, location.user.empty() ? "guest" : location.user, ""});
  if (!location.user.empty()) ways.push_back({location.urlWithoutUser(), "guest", ""});
  const std::string password = guestPassword();
  if (!password.empty()) {
    ways.push_back(
        {"smb://guest@" + location.host + "/" + location.encodedShare, "guest", password});
  }
  return ways;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(_(USAGE), stdout);
    return EXIT_SHOWN;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("quorvel-open %s\n", QUORVEL_VERSION);
    return EXIT_SHOWN;
  }
  if (argc != 2) return usageError(_("expects exactly one smb:// URL"));
  const std::string argument = argv[1];
  if (!argument.empty() && argument[0] == '-') {
    return usageError(
        formatText(_("unknown option %s"), quorvel::escapeForLog(argument).c_str()));
  }
  std::string whyNot;
  std::optional<ShareLocation> location = ShareLocation::parse(argument, &whyNot);
  if (!location) {
    return usageError(formatText(_("refused %s: %s"), quorvel::escapeForLog(argument).c_str(),
                                 whyNot.c_str()));
  }

  if (!ShareMount::smbSupported()) return openThroughKio(*location);
  ShareMount::Result mounted =
      ShareMount::mount(waysFor(*location), std::chrono::seconds(MOUNT_BOUND_SECONDS));
  if (mounted.outcome == ShareMount::Outcome::NoBackend) return openThroughKio(*location);
  if (mounted.outcome == ShareMount::Outcome::Failed && isUnknownHostName(location->host)) {
    return fail(*location, formatText(_("The host name %s cannot be found on this network."),
                                      location->host.c_str()));
  }
  if (mounted.outcome != ShareMount::Outcome::Mounted &&
      mounted.outcome != ShareMount::Outcome::AlreadyMounted) {
    return fail(*location, reasonFor(mounted.outcome, *location, mounted.detail));
  }

  FolderWindow::Result shown = FolderWindow::show(mounted.location);
  if (shown.way == FolderWindow::Way::None) {
    return fail(*location,
                formatText(_("The share on %s is mounted, but no file manager could show it: %s"),
                           location->host.c_str(), shown.whyNot.c_str()));
  }
  const bool now = mounted.outcome == ShareMount::Outcome::Mounted;
  const std::string where = quorvel::escapeForLog(mounted.location);
  if (shown.way == FolderWindow::Way::FileManagerService) {
    say(formatText(now ? _("Showed %s (mounted now) through the file manager on the session bus")
                       : _("Showed %s (mounted before) through the file manager on the session bus"),
                   where.c_str()));
  } else {
    say(formatText(now ? _("Showed %s (mounted now) with %s") : _("Showed %s (mounted before) with %s"),
                   where.c_str(), quorvel::escapeForLog(shown.shownBy).c_str()));
  }
  return EXIT_SHOWN;
}
