#include "platform/SystemLog.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "base/UniqueFd.h"

namespace quorvel::platform {

namespace {

constexpr const char* IDENT = "Quorvel";
constexpr const char* LOG_SOCKET_PATH = "/dev/log";
// Without a log daemon listening, connecting again for every entry would
// cost more than the entry itself; once a second is soon enough to find one
// that has come up.
constexpr std::chrono::seconds RECONNECT_INTERVAL{1};

// The connection to the log daemon. Deliberately leaked, like the mutexes:
// other threads may still log while the process exits.
struct Connection {
  Mutex mutex;
  UniqueFd fd GUARDED_BY(mutex);
  std::chrono::steady_clock::time_point lastAttempt GUARDED_BY(mutex);
  bool attempted GUARDED_BY(mutex) = false;
  // Decided at the first entry or open, once: under systemd standard error
  // goes to the journal, which has every entry from the log daemon already,
  // and a copy there would show each line twice.
  bool copyDecided GUARDED_BY(mutex) = false;
  bool copyToStandardError GUARDED_BY(mutex) = true;
};

void decideCopy(Connection& log) REQUIRES(log.mutex) {
  if (log.copyDecided) return;
  log.copyToStandardError = !SystemLog::standardErrorIsTheJournal();
  log.copyDecided = true;
}

Connection& connection() {
  static auto* current = new Connection;
  return *current;
}

// Deliberately leaked: other threads may still log while the process exits.
Mutex& observerMutex() {
  static auto* mutex = new Mutex;
  return *mutex;
}

SystemLog::Observer& observer() {
  static auto* current = new SystemLog::Observer;
  return *current;
}

void notify(int level, const std::string& text, bool direct) {
  MutexLock lock(observerMutex());
  if (observer()) observer()(level, text, direct);
}

void connectIfDue(Connection& log) REQUIRES(log.mutex) {
  if (log.fd) return;
  auto now = std::chrono::steady_clock::now();
  if (log.attempted && now - log.lastAttempt < RECONNECT_INTERVAL) return;
  log.attempted = true;
  log.lastAttempt = now;
  UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, LOG_SOCKET_PATH, sizeof address.sun_path - 1);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return;
  }
  log.fd = std::move(fd);
}

// "<PRI>Mmm dd hh:mm:ss Quorvel: TEXT", the form syslog(3) sends.
std::string datagram(int level, const std::string& text) {
  char stamp[32] = "";
  time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%h %e %T", &local);
  std::string message = "<" + std::to_string(LOG_DAEMON | (level & LOG_PRIMASK)) + ">" + stamp +
                        " " + IDENT + ": ";
  message += text;
  return message;
}

// One entry of a batch: its level and text.
struct Entry {
  int level;
  std::string text;
};

// A batch holds at most this many entries; a flood of lines inside one is
// written in pieces of this size.
constexpr size_t MAXIMUM_BATCH_ENTRIES = 256;
// Datagrams per sendmmsg call.
constexpr size_t DATAGRAMS_PER_CALL = 64;

// The entries that this thread's open batch holds back, and how deeply
// batches nest here.
thread_local int batchDepth = 0;
thread_local std::vector<Entry> batched;

// Sends the datagrams to the log daemon, connecting anew once
// when it went away meanwhile.
void sendDatagrams(Connection& log, std::vector<std::string>& messages) REQUIRES(log.mutex) {
  size_t done = 0;
  bool retried = false;
  while (log.fd && done < messages.size()) {
    mmsghdr headers[DATAGRAMS_PER_CALL] = {};
    iovec vectors[DATAGRAMS_PER_CALL] = {};
    const size_t count = std::min(DATAGRAMS_PER_CALL, messages.size() - done);
    for (size_t i = 0; i < count; ++i) {
      vectors[i].iov_base = messages[done + i].data();
      vectors[i].iov_len = messages[done + i].size();
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = sendmmsg(log.fd.get(), headers, static_cast<unsigned>(count), MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    // The log daemon went away or was restarted: connect anew, now or at
    // the next entry that is due. An entry it cannot take is dropped.
    if (sent < 0 && !retried && (errno == ECONNREFUSED || errno == ENOTCONN || errno == EBADF)) {
      retried = true;
      log.fd.reset();
      log.attempted = false;
      connectIfDue(log);
      continue;
    }
    ++done;
  }
}

// Writes the entries: the datagrams to the log daemon, and the copies on
// standard error in one write, so that entries of two threads never
// interleave.
void deliver(const Entry* entries, size_t count) {
  if (count == 0) return;
  Connection& log = connection();
  MutexLock lock(log.mutex);
  connectIfDue(log);
  if (log.fd) {
    std::vector<std::string> messages;
    messages.reserve(count);
    for (size_t i = 0; i < count; ++i) messages.push_back(datagram(entries[i].level, entries[i].text));
    sendDatagrams(log, messages);
  }
  decideCopy(log);
  if (log.copyToStandardError) {
    std::string copies;
    for (size_t i = 0; i < count; ++i) {
      copies.append(IDENT).append(": ").append(entries[i].text).append("\n");
    }
    writeAll(STDERR_FILENO, copies);
  }
}

void deliverOrHold(int level, const std::string& text) {
  if (batchDepth == 0) {
    const Entry entry{level, text};
    deliver(&entry, 1);
    return;
  }
  batched.push_back(Entry{level, text});
  if (batched.size() >= MAXIMUM_BATCH_ENTRIES) {
    deliver(batched.data(), batched.size());
    batched.clear();
  }
}

}  // namespace

bool SystemLog::standardErrorIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char extra = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &extra) != 2) return false;
  struct stat status{};
  if (fstat(STDERR_FILENO, &status) != 0) return false;
  return status.st_dev == device && status.st_ino == inode;
}

void SystemLog::open() {
  Connection& log = connection();
  MutexLock lock(log.mutex);
  decideCopy(log);
  connectIfDue(log);
}

void SystemLog::send(int level, const std::string& text) {
  deliverOrHold(level, text);
  notify(level, text, false);
}

void SystemLog::writeLine(const std::string& text) {
  deliverOrHold(LOG_NOTICE, text);
  notify(LOG_NOTICE, text, true);
}

void SystemLog::beginBatch() { ++batchDepth; }

void SystemLog::endBatch() {
  if (batchDepth > 0 && --batchDepth > 0) return;
  std::vector<Entry> entries = std::move(batched);
  batched.clear();
  deliver(entries.data(), entries.size());
}

void SystemLog::setObserverForTesting(Observer newObserver) {
  MutexLock lock(observerMutex());
  observer() = std::move(newObserver);
}

}  // namespace quorvel::platform
