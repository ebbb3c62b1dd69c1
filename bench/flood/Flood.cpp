// quorvel_flood: sends disk-event datagrams, duplicates and random bytes at
// a steady rate, for the soak run and the process-level benchmarks.
//
// One thread, one socket. The pacing keeps the number sent at rate x elapsed
// time (checked every millisecond), so a flood of a given rate is the same
// flood for every receiver it is pointed at. SIGTERM or SIGINT ends it; it
// then prints "sent N" on standard output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::atomic<bool> gStop{false};

void onSignal(int) { gStop.store(true); }

const char* USAGE =
    "Usage: quorvel_flood --to ADDRESS --port PORT [OPTIONS]\n"
    "  --kind KIND       what to send (default status):\n"
    "                      status      disk_status for --disks disks in turn\n"
    "                      mounted     disk_mounted for --disks disks in turn\n"
    "                      unlisted    disk_unmounted, a new uuid each time (never listed)\n"
    "                      duplicates  one disk_status datagram over and over\n"
    "                      random      random bytes, 1 to 512 of them\n"
    "                      mixed       all of the above, with no_disk and disk_unmounted\n"
    "                                  for the same disks\n"
    "  --disks N         number of distinct disks (default 16)\n"
    "  --devices N       number of distinct MAC addresses the disks spread over (default 4)\n"
    "  --rate N          datagrams per second; 0 sends as fast as the system takes them\n"
    "                    (default 1000)\n"
    "  --count N         stop after N datagrams (default: until SIGTERM)\n"
    "  --seconds S       stop after S seconds\n"
    "  --interface ADDR  the local address multicast leaves by\n"
    "  --from ADDR       send from this local address, as a box of its own: every\n"
    "                    report names it as its server, and its disks' uuids and\n"
    "                    labels carry it, so that floods from several hosts differ\n"
    "  --seed N          seed of the random choices (default 1)\n";

struct Options {
  std::string to;
  int port = 0;
  std::string kind = "status";
  int disks = 16;
  int devices = 4;
  double rate = 1000;
  long long count = -1;
  double seconds = -1;
  std::string interface;
  std::string from;
  unsigned seed = 1;
};

bool parseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") return false;
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (name == "--to") options->to = value;
    else if (name == "--port") options->port = std::atoi(value.c_str());
    else if (name == "--kind") options->kind = value;
    else if (name == "--disks") options->disks = std::atoi(value.c_str());
    else if (name == "--devices") options->devices = std::atoi(value.c_str());
    else if (name == "--rate") options->rate = std::atof(value.c_str());
    else if (name == "--count") options->count = std::atoll(value.c_str());
    else if (name == "--seconds") options->seconds = std::atof(value.c_str());
    else if (name == "--interface") options->interface = value;
    else if (name == "--from") options->from = value;
    else if (name == "--seed") options->seed = static_cast<unsigned>(std::atoll(value.c_str()));
    else return false;
  }
  return !options->to.empty() && options->port > 0 && options->port < 65536 &&
         options->disks > 0 && options->devices > 0 && options->rate >= 0;
}

std::string macOf(int device) {
  char text[32];
  std::snprintf(text, sizeof text, "02:00:00:00:%02x:%02x", (device >> 8) & 0xff, device & 0xff);
  return text;
}

// Disk n belongs to device n % devices and keeps its uuid, address and label,
// so repeated reports of it need no action once it is listed.
std::string diskEvent(const char* event, int disk, const Options& options) {
  int device = disk % options.devices;
  if (!options.from.empty()) {
    return std::string("event:") + event + ";mac:" + macOf(device) + ";ip:" + options.from +
           ";uuid:flood-" + options.from + "-" + std::to_string(disk) + ";label:Flood Disk " +
           std::to_string(disk) + " from " + options.from + ";";
  }
  return std::string("event:") + event + ";mac:" + macOf(device) + ";ip:10.99.0." +
         std::to_string(100 + device) + ";uuid:flood-" + std::to_string(disk) +
         ";label:Flood Disk " + std::to_string(disk) + ";";
}

class Generator {
 public:
  explicit Generator(const Options& options) : options_(options), random_(options.seed) {}

  std::string next() {
    const std::string& kind = options_.kind;
    if (kind == "status") return diskEvent("disk_status", nextDisk(), options_);
    if (kind == "mounted") return diskEvent("disk_mounted", nextDisk(), options_);
    if (kind == "unlisted") {
      return "event:disk_unmounted;mac:" + macOf(0) + ";uuid:gone-" + std::to_string(serial_++) +
             ";";
    }
    if (kind == "duplicates") return diskEvent("disk_status", 0, options_);
    if (kind == "random") return randomBytes();
    // mixed
    int roll = static_cast<int>(random_() % 100);
    int disk = static_cast<int>(random_() % static_cast<unsigned>(options_.disks));
    if (roll < 35) return diskEvent("disk_status", disk, options_);
    if (roll < 50) return diskEvent("disk_mounted", disk, options_);
    if (roll < 70) return diskEvent("disk_status", 0, options_);
    if (roll < 90) return randomBytes();
    if (roll < 97) {
      return "event:disk_unmounted;mac:" + macOf(disk % options_.devices) + ";uuid:flood-" +
             std::to_string(disk) + ";";
    }
    return "event:no_disk;mac:" + macOf(disk % options_.devices) + ";";
  }

 private:
  int nextDisk() { return static_cast<int>(serial_++ % static_cast<uint64_t>(options_.disks)); }

  // Mostly text with the separators, sometimes any byte at all.
  std::string randomBytes() {
    size_t length = 1 + random_() % 512;
    std::string bytes(length, '\0');
    bool anyByte = random_() % 4 == 0;
    static const char ALPHABET[] = "event:disk_mounted;mac:ip:uuid:label:no_disk;;::abc019 \n";
    for (char& c : bytes) {
      c = anyByte ? static_cast<char>(random_() & 0xff)
                  : ALPHABET[random_() % (sizeof ALPHABET - 1)];
    }
    return bytes;
  }

  const Options& options_;
  std::mt19937 random_;
  uint64_t serial_ = 0;
};

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, &options)) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  struct sigaction action{};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    std::perror("quorvel_flood: socket");
    return 1;
  }
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(static_cast<uint16_t>(options.port));
  if (inet_pton(AF_INET, options.to.c_str(), &destination.sin_addr) != 1) {
    std::fprintf(stderr, "quorvel_flood: not an IPv4 address: %s\n", options.to.c_str());
    return 2;
  }
  if (!options.interface.empty()) {
    in_addr local{};
    if (inet_pton(AF_INET, options.interface.c_str(), &local) != 1 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) != 0) {
      std::fprintf(stderr, "quorvel_flood: cannot send by %s\n", options.interface.c_str());
      return 1;
    }
  }
  if (!options.from.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, options.from.c_str(), &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      std::fprintf(stderr, "quorvel_flood: cannot send from %s\n", options.from.c_str());
      return 1;
    }
  }
  unsigned char loop = 1;
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

  Generator generator(options);
  long long sent = 0;
  long long refused = 0;
  const double start = monotonicSeconds();
  while (!gStop.load() && (options.count < 0 || sent < options.count)) {
    double elapsed = monotonicSeconds() - start;
    if (options.seconds >= 0 && elapsed >= options.seconds) break;
    long long due = options.rate > 0 ? static_cast<long long>(elapsed * options.rate) + 1 : sent + 1;
    if (options.count >= 0 && due > options.count) due = options.count;
    while (sent < due && !gStop.load()) {
      std::string payload = generator.next();
      ssize_t n = sendto(fd, payload.data(), payload.size(), 0,
                         reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
      if (n < 0 && errno != EINTR) ++refused;
      ++sent;
    }
    if (options.rate > 0) {
      timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  close(fd);
  std::printf("sent %lld refused %lld\n", sent, refused);
  return 0;
}
