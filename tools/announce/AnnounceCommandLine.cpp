#include "AnnounceCommandLine.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "base/TextRules.h"
#include "daemon/ConfigurationFile.h"
#include "events/EventVocabulary.h"
#include "events/ReportTimes.h"
#include "platform/Translation.h"

namespace quorvel {

using platform::formatText;

namespace {

constexpr double LONGEST_INTERVAL_SECONDS = 86400.0;

AnnounceCommandLineResult failure(std::string error) {
  AnnounceCommandLineResult result;
  result.error = std::move(error);
  return result;
}

// A whole decimal number in [low, high], nothing else around it.
std::optional<uint64_t> wholeNumber(const std::string& text, uint64_t low, uint64_t high) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<double> positiveSeconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '.') return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value <= 0 ||
      value > LONGEST_INTERVAL_SECONDS) {
    return std::nullopt;
  }
  return value;
}

bool isDottedIPv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// "a, b, c or d" of the vocabulary's event names.
std::string eventNames() {
  const auto& events = EventVocabulary::events();
  std::string text;
  for (size_t i = 0; i < events.size(); ++i) {
    // TRANSLATORS: the separators of a list of names, "a, b, c or d".
    if (i > 0) text += i + 1 == events.size() ? _(" or ") : _(", ");
    text += events[i].name;
  }
  return text;
}

// The whole seconds after which the daemon withdraws an unreported disk.
std::string expirySeconds() {
  return std::to_string(static_cast<long>(DISK_EXPECTED_UPDATE_TIME_INTERVAL));
}

// What each event says, for the help text; the fields it needs come from
// the vocabulary.
const std::map<std::string_view, std::string_view> EVENT_MEANINGS = {
    {EVENT_DISK_MOUNTED, N_("a disk is shared now")},
    {EVENT_DISK_STATUS, N_("the disk is still shared")},
    {EVENT_DISK_UNMOUNTED, N_("the disk is no longer shared")},
    {EVENT_NO_DISK, N_("the box shares no disk at all")},
};

std::string padded(std::string_view text, size_t width) {
  std::string result(text);
  if (result.size() < width) result.append(width - result.size(), ' ');
  return result;
}

std::string eventTable() {
  std::string table;
  for (const EventVocabulary::Event& event : EventVocabulary::events()) {
    std::string line = "  " + padded(event.name, 17) + padded(_(EVENT_MEANINGS.at(event.name).data()), 32);
    const std::vector<std::string_view> keys = event.requiredKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) line += ' ';
      line += "--" + std::string(keys[i]);
    }
    table += line + "\n";
  }
  return table;
}

// The options without a value, each with its short form (if any) and the
// switch it sets.
struct Flag {
  std::string_view name;
  std::string_view shortName;
  bool AnnounceOptions::*member;
};
constexpr Flag FLAGS[] = {
    {"--help", "-h", &AnnounceOptions::help},
    {"--version", "", &AnnounceOptions::version},
    {"--quiet", "-q", &AnnounceOptions::quiet},
};

const Flag* findFlag(std::string_view argument) {
  for (const Flag& flag : FLAGS) {
    if (argument == flag.name || (!flag.shortName.empty() && argument == flag.shortName)) {
      return &flag;
    }
  }
  return nullptr;
}

// The event's fields, each an option with a value, in the order a conflict
// with --raw names them.
struct Field {
  std::string_view name;
  std::optional<std::string> DiskEventFields::*member;
};
constexpr Field FIELDS[] = {
    {"--ip", &DiskEventFields::ipAddress},
    {"--label", &DiskEventFields::label},
    {"--mac", &DiskEventFields::macAddress},
    {"--uuid", &DiskEventFields::uuid},
};

const Field* findField(std::string_view name) {
  for (const Field& field : FIELDS) {
    if (name == field.name) return &field;
  }
  return nullptr;
}

// The other options with a value. Once the whole line is read and the event
// checked, each one given is checked and kept, in this order, by its apply:
// the reason the value is wrong, or none. --raw is kept before the event
// check, which it replaces.
struct ValueOption {
  std::string_view name;
  std::optional<std::string> (*apply)(AnnounceOptions& options, const std::string& value);
};
const ValueOption VALUE_OPTIONS[] = {
    {"--raw", nullptr},
    {"--to",
     [](AnnounceOptions& options, const std::string& value) -> std::optional<std::string> {
       if (!isDottedIPv4(value)) {
         return formatText(_("--to needs a dotted IPv4 address (a multicast group or a host), not \"%s\""),
                  value.c_str());
       }
       options.to = value;
       return std::nullopt;
     }},
    {"--port",
     [](AnnounceOptions& options, const std::string& value) -> std::optional<std::string> {
       auto port = wholeNumber(value, 1, 65535);
       if (!port) return std::string(_("--port needs a port number from 1 to 65535"));
       options.port = static_cast<uint16_t>(*port);
       return std::nullopt;
     }},
    {"--interface",
     [](AnnounceOptions& options, const std::string& value) -> std::optional<std::string> {
       if (value.empty()) return std::string(_("--interface needs a name or an address"));
       options.interface = value;
       return std::nullopt;
     }},
    {"--ttl",
     [](AnnounceOptions& options, const std::string& value) -> std::optional<std::string> {
       auto ttl = wholeNumber(value, 1, 255);
       if (!ttl) return std::string(_("--ttl needs a number from 1 to 255"));
       options.ttl = static_cast<int>(*ttl);
       options.ttlGiven = true;
       return std::nullopt;
     }},
    {"--every",
     [](AnnounceOptions& options, const std::string& value) -> std::optional<std::string> {
       auto seconds = positiveSeconds(value);
       if (!seconds) return std::string(_("--every needs a number of seconds above 0, at most 86400"));
       options.everySeconds = seconds;
       if (!options.raw && options.fields.eventName != EVENT_DISK_MOUNTED &&
           options.fields.eventName != EVENT_DISK_STATUS) {
         return std::string(_("--every keeps a disk alive with disk_status: it goes with "
                              "disk_mounted or disk_status only"));
       }
       return std::nullopt;
     }},
    {"--count",
     [](AnnounceOptions& options, const std::string& value) -> std::optional<std::string> {
       if (!options.everySeconds) return std::string(_("--count goes with --every"));
       auto count = wholeNumber(value, 1, UINT32_MAX);
       if (!count) return std::string(_("--count needs a whole number of 1 or more"));
       options.count = count;
       return std::nullopt;
     }},
};

const ValueOption* findValueOption(std::string_view name) {
  for (const ValueOption& option : VALUE_OPTIONS) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

AnnounceCommandLineResult AnnounceCommandLine::parse(const std::vector<std::string>& arguments) {
  AnnounceOptions options;
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> values;  // of VALUE_OPTIONS, checked below

  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (const Flag* flag = findFlag(argument)) {
      options.*(flag->member) = true;
      continue;
    }
    if (argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      positional.push_back(argument);
      continue;
    }
    std::string name = argument;
    std::optional<std::string> value;
    size_t equals = argument.find('=');
    if (equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const Field* field = findField(name);
    if (field == nullptr && findValueOption(name) == nullptr) {
      return failure(formatText(_("unknown option %s"), name.c_str()));
    }
    if (!value) {
      if (i + 1 >= arguments.size()) {
        return failure(formatText(_("%s needs a value"), name.c_str()));
      }
      value = arguments[++i];
    }
    if (values.count(name) > 0 || (field != nullptr && options.fields.*(field->member))) {
      return failure(formatText(_("%s is given twice"), name.c_str()));
    }
    if (field != nullptr) {
      if (auto problem = DiskEventDatagram::valueProblem(*value)) {
        return failure(formatText(_("the value of %s cannot be sent: %s (--raw sends a datagram exactly "
                           "as given)"),
                         name.c_str(), problem->c_str()));
      }
      // The daemon drops any other host, and the launcher could not open it.
      if (name == "--ip" && !isShareHost(*value)) {
        return failure("--ip needs the box's IPv4 address or host name (letters, digits, \"-\" "
                       "and \".\", not beginning with \"-\" or \".\"), not \"" +
                       escapeForLog(*value) + "\" (--raw sends a datagram exactly as given)");
      }
      options.fields.*(field->member) = *value;
    } else {
      values[name] = *value;
    }
  }

  if (options.help || options.version) {
    AnnounceCommandLineResult result;
    result.options = options;
    return result;
  }

  if (auto raw = values.find("--raw"); raw != values.end()) {
    options.raw = raw->second;
    if (!positional.empty()) {
      return failure(_("--raw sends its text as it stands: give no EVENT"));
    }
    for (const Field& field : FIELDS) {
      if (options.fields.*(field.member)) {
        return failure(formatText(_("--raw sends its text as it stands: %s cannot go with it"),
                         std::string(field.name).c_str()));
      }
    }
  } else {
    if (positional.empty()) return failure(_("no EVENT given"));
    if (positional.size() > 1) {
      return failure(formatText(_("unexpected argument \"%s\""), positional[1].c_str()));
    }
    const std::string& event = positional[0];
    const EventVocabulary::Event* described = EventVocabulary::findEvent(event);
    if (described == nullptr) {
      return failure(formatText(_("unknown event \"%s\": use %s (--raw sends anything else)"),
                       event.c_str(), eventNames().c_str()));
    }
    options.fields.eventName = event;
    for (std::string_view key : described->requiredKeys()) {
      const std::string option = "--" + std::string(key);
      if (!(options.fields.*(findField(option)->member))) {
        return failure(formatText(_("%s needs %s: the daemon ignores the event without it"), event.c_str(),
                         option.c_str()));
      }
    }
  }

  for (const ValueOption& option : VALUE_OPTIONS) {
    auto given = values.find(option.name);
    if (given == values.end() || option.apply == nullptr) continue;
    if (std::optional<std::string> error = option.apply(options, given->second)) {
      return failure(*error);
    }
  }

  AnnounceCommandLineResult result;
  result.options = options;
  return result;
}

std::optional<std::string> AnnounceCommandLine::intervalNote(const AnnounceOptions& options) {
  if (!options.everySeconds || *options.everySeconds < DISK_EXPECTED_UPDATE_TIME_INTERVAL) {
    return std::nullopt;
  }
  return formatText(_("the daemon withdraws a disk that is not reported for %s seconds; --every should "
             "be shorter"),
           expirySeconds().c_str());
}

std::string AnnounceCommandLine::helpText() {
  // TRANSLATORS: the options, event names and marks such as @EVENTS@ stay
  // as they are; the marks are filled in afterwards.
  std::string text = _(R"(Usage: quorvel-announce EVENT [--mac M] [--ip A] [--uuid U] [--label L] [OPTIONS]
       quorvel-announce --raw TEXT [OPTIONS]

Sends disk events the way the network box does, so that Quorvel can be tried
without the box. Each event is one UDP datagram
  event:EVENT;mac:M;ip:A;uuid:U;label:L;
holding only the fields given, in this order.

Events and the fields the daemon needs with each:
@EVENTS@--ip is the box's address: the launcher opens smb://guest:@IP/LABEL. A value
cannot hold ";" (it separates the fields) nor bytes outside 7-bit ASCII.

Where to:
  --to ADDRESS     a multicast group or a host, dotted IPv4
  --port PORT      the UDP port, 1 to 65535
                   Without them the datagram goes to every [group, port] entry
                   of MulticastAddresses in the daemon's configuration (the
                   user's ~/.config/Quorvel/@FILE@, else the
                   machine-wide one); one of them alone replaces the address
                   or the port of each entry.
  --interface NAME_OR_ADDRESS
                   the interface that multicast leaves by (its name, as
                   "ip address" shows it, or its IPv4 address); datagrams
                   then come from that address
  --ttl N          hops the datagram may travel, 1 to 255 (default: 1 for
                   multicast, the system's for other destinations)

Keeping a disk alive, as the box does:
  --every SECONDS  send the event, then disk_status with the same fields
                   every SECONDS (fractions allowed) until SIGINT or SIGTERM;
                   the daemon withdraws a disk not reported for @EXPIRY@ seconds.
                   With --raw the same text is sent again each time.
  --count N        stop after N datagrams to each destination

Other:
  --raw TEXT       send TEXT exactly as given instead of an event
  --quiet, -q      do not report each datagram sent
  --help, -h       this text
  --version        the version of quorvel-announce

Exit status: 0 when everything was sent, 1 when sending failed, 2 when the
command line is wrong or names no destination. Messages go to standard error.
With no network but loopback, multicast fails ("Network is unreachable"):
--to 127.0.0.1 reaches a daemon on this machine.

)");
  text += _("Examples:");
  // Commands, the same in every language.
  text += R"(
  quorvel-announce disk_mounted --mac 00:11:22:33:44:55 --ip 192.168.1.20 \
      --uuid 4f1c --label USB --every 30
  quorvel-announce disk_unmounted --mac 00:11:22:33:44:55 --uuid 4f1c
  quorvel-announce no_disk --mac 00:11:22:33:44:55 --to 127.0.0.1 --port 47077
)";
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@EVENTS@", eventTable()},
                                    {"@EXPIRY@", expirySeconds()},
                                    {"@FILE@", ConfigurationFile::FILE_NAME}}) {
    // A translation that lost a mark loses only what it stood for.
    const size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, mark.size(), value);
  }
  return text;
}

}  // namespace quorvel
