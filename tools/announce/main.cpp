// quorvel-announce: sends disk-event datagrams the way the network box does,
// so that Quorvel can be tried without the box and the tests have a real
// peer. See --help.

#include <arpa/inet.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "AnnounceConfiguration.h"
#include "AnnounceCommandLine.h"
#include "AnnounceSender.h"
#include "DiskEventDatagram.h"
#include "events/EventVocabulary.h"
#include "platform/Translation.h"

namespace {

using quorvel::AnnounceCommandLine;
using quorvel::AnnounceConfiguration;
using quorvel::AnnounceDestination;
using quorvel::AnnounceOptions;

constexpr int EXIT_SENT = 0;
constexpr int EXIT_SEND_FAILED = 1;
constexpr int EXIT_USAGE = 2;

void say(const std::string& text) { std::fprintf(stderr, "quorvel-announce: %s\n", text.c_str()); }

bool isMulticast(const std::string& address) {
  in_addr parsed{};
  return inet_aton(address.c_str(), &parsed) != 0 && IN_MULTICAST(ntohl(parsed.s_addr));
}

// Waits until the deadline or SIGINT/SIGTERM (blocked, so that one arriving
// between two waits is not lost); true when a signal came.
bool signalledBefore(std::chrono::steady_clock::time_point deadline, const sigset_t& signals) {
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                     static_cast<long>(nanoseconds % 1000000000)};
    if (sigtimedwait(&signals, nullptr, &timeout) >= 0) return true;
    if (errno != EAGAIN && errno != EINTR) return false;
  }
}

std::vector<AnnounceDestination> destinationsFor(const AnnounceOptions& options, bool* usageError) {
  *usageError = false;
  quorvel::ConfiguredDestinations configured;
  if (!options.to || !options.port) {
    configured = AnnounceConfiguration::destinationsOf(AnnounceConfiguration::daemonConfiguration());
    for (const std::string& note : configured.notes) say("note: " + note);
  }
  std::vector<AnnounceDestination> destinations =
      AnnounceConfiguration::resolve(options, configured);
  if (destinations.empty()) {
    std::string paths;
    for (const std::string& path : AnnounceConfiguration::configurationPaths()) {
      paths += "\n  " + path;
    }
    say(_("no destination: give --to ADDRESS and --port PORT, or name [group, port] entries in "
          "MulticastAddresses of the daemon's configuration, looked for in:") +
        paths);
    *usageError = true;
    return destinations;
  }
  if (!options.to && !configured.joinsGroups) {
    for (const AnnounceDestination& destination : destinations) {
      if (isMulticast(destination.address)) {
        say("note: JoinIGMP is not true in the configuration, so the daemon joins no group and "
            "will not hear " + destination.address);
        break;
      }
    }
  }
  return destinations;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  quorvel::AnnounceCommandLineResult parsed = AnnounceCommandLine::parse(arguments);
  if (!parsed.options) {
    say(parsed.error);
    std::fprintf(stderr, "%s\n", _("Try 'quorvel-announce --help'."));
    return EXIT_USAGE;
  }
  const AnnounceOptions& options = *parsed.options;
  if (options.help) {
    std::fputs(AnnounceCommandLine::helpText().c_str(), stdout);
    return EXIT_SENT;
  }
  if (options.version) {
    std::printf("quorvel-announce %s\n", QUORVEL_VERSION);
    return EXIT_SENT;
  }

  bool usageError = false;
  std::vector<AnnounceDestination> destinations = destinationsFor(options, &usageError);
  if (usageError) return EXIT_USAGE;

  if (auto note = AnnounceCommandLine::intervalNote(options)) say("note: " + *note);

  quorvel::AnnounceSender sender;
  std::string error;
  if (!sender.open(options.interface, options.ttl, options.ttlGiven, &error)) {
    say(error);
    return EXIT_SEND_FAILED;
  }

  // The first datagram carries the given event; a disk is kept alive with
  // disk_status reports of the same fields, as the box does.
  std::string first = options.raw ? *options.raw : quorvel::DiskEventDatagram::render(options.fields);
  std::string repeated = first;
  if (!options.raw) {
    quorvel::DiskEventFields status = options.fields;
    status.eventName = std::string(quorvel::EVENT_DISK_STATUS);
    repeated = quorvel::DiskEventDatagram::render(status);
  }

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (options.everySeconds) sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

  auto start = std::chrono::steady_clock::now();
  for (uint64_t round = 0;; ++round) {
    const std::string& payload = round == 0 ? first : repeated;
    bool failed = false;
    for (const AnnounceDestination& destination : destinations) {
      if (!sender.send(payload, destination, &error)) {
        say(error);
        // Multicast needs a route: a machine with only loopback has none.
        if (sender.lastSendError() == ENETUNREACH && isMulticast(destination.address)) {
          say("hint: with no network but loopback, send to this machine itself: --to 127.0.0.1");
        }
        failed = true;
        continue;
      }
      if (!options.quiet) {
        say("sent to " + destination.address + " port " + std::to_string(destination.port) + ": " +
            payload);
      }
    }
    if (failed) return EXIT_SEND_FAILED;
    if (!options.everySeconds || (options.count && round + 1 >= *options.count)) break;
    // Deadlines from the start, so that the reports do not drift.
    auto next = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(*options.everySeconds * (round + 1)));
    if (signalledBefore(next, stopSignals)) break;
  }
  return EXIT_SENT;
}
