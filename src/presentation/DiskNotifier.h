#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "presentation/DiskPresenter.h"

namespace quorvel {

namespace platform {
class NotificationService;
class RunLoop;
class RunLoopSource;
class WakeUpPipe;
}  // namespace platform

// The disk as a desktop notification: "Disk LABEL is available" with the
// host, the disk's icon and one action, Open, which is also the default
// action (a click on the notification), and "Disk LABEL was removed" on
// withdrawal: in the place of the first while the service still shows it,
// else as a new one. Open runs quorvel-open with the disk's URL, from the
// folder of the daemon's own binary. The label is markup-escaped in the
// body where the service takes markup.
//
// What the service closes (expired, dismissed) is followed through its
// NotificationClosed signal. A disk that comes back closes its "was
// removed". At most `limit` notifications go out per `window` (5 a minute):
// the disks published beyond that wait and then show as one "N disks are
// available", which is closed once all of them are gone. A notification
// whose withdrawal finds the limit reached is closed instead of replaced
// (its Open could no longer work), and stop() closes every one still shown.
//
// The service never holds anything up: every call is asynchronous, each
// with a bound. Without a service, or when one does not answer in time, one
// information line says so and nothing is sent until a new owner of the
// service's name appears on the bus.
//
// Threads: the notifier has a thread of its own, whose run loop makes every
// call, receives the service's answers and signals and shows the waiting
// disks from a timer; publish, withdraw and stop hand their work to it from
// any thread and never wait for the service (stop waits a moment at most).
// Open starts quorvel-open on the main thread's run loop.
class DiskNotifier : public DiskPresenter {
 public:
  struct Options {
    size_t limit = 5;
    double windowSeconds = 60.0;
    // What Open runs with the URL; none for the quorvel-open beside the
    // running binary.
    std::optional<std::string> openerProgram;
    // How long the service has to answer a call before it counts as absent:
    // nothing waits for the answer, and a notification server on a loaded
    // desktop can take seconds.
    double answerSeconds = 10.0;
  };

  static std::shared_ptr<DiskNotifier> create();
  static std::shared_ptr<DiskNotifier> create(Options options);
  // Ends the notifier's thread; what is shown stays (stop() closes it).
  ~DiskNotifier() override;

  bool publish(const DiskRef& disk) override;
  void withdraw(const DiskRef& listed, RemovalReason reason) override;
  // The daemon stops: closes every notification still shown, also those
  // whose id the service has yet to give (waiting a moment for it), and
  // shows nothing more. Returns once that is sent, or after STOP_SECONDS.
  void stop();

  // The URL quorvel-open is given: the launcher's guest form.
  static std::string openUrl(const std::string& host, const std::string& label);

  static constexpr double STOP_SECONDS = 1.0;

 private:
  enum class Kind { AVAILABLE, REMOVED, SUMMARY };
  enum class Service { UNKNOWN, PRESENT, ABSENT };
  // One notification of ours, from the moment it is sent.
  struct Notice {
    Kind kind = Kind::AVAILABLE;
    std::string uuid;             // AVAILABLE, REMOVED
    std::set<std::string> disks;  // SUMMARY: the disks it still stands for
    std::string name;             // AVAILABLE
    std::string host;
    std::string url;
    uint32_t id = 0;  // 0 until the service answered
    bool open = true;  // not closed, by the service or by us
    bool closeOnAnswer = false;
    std::optional<RemovalReason> withdrawn;  // withdrawn before its id came
  };
  struct Waiting {
    std::string uuid;
    std::string name;
    std::string host;
    std::string url;
  };
  using Clock = std::chrono::steady_clock;
  using Job = std::function<void()>;

  explicit DiskNotifier(Options options);
  void post(Job job) EXCLUDES(inboxLock_);
  void serve();
  void runInbox() EXCLUDES(inboxLock_);
  void onNotifierThread() const ASSERT_CAPABILITY(notifierThread_) {}

  void connectService() REQUIRES(notifierThread_);
  void askCapabilities() REQUIRES(notifierThread_);
  void markAbsent(const std::string& why) REQUIRES(notifierThread_);
  void forgetAll() REQUIRES(notifierThread_);
  void onOwnerChanged(bool owned) REQUIRES(notifierThread_);
  void onClosed(uint32_t id) REQUIRES(notifierThread_);
  void onAction(uint32_t id, const std::string& action) REQUIRES(notifierThread_);

  void onPublish(const Waiting& disk) REQUIRES(notifierThread_);
  void onWithdraw(const std::string& uuid, RemovalReason reason) REQUIRES(notifierThread_);
  void onStop(std::shared_ptr<std::promise<void>> done) REQUIRES(notifierThread_);
  void finishStop() REQUIRES(notifierThread_);

  // True when one more notification fits in the window (the old sends fall
  // out of it first).
  bool roomForOne() REQUIRES(notifierThread_);
  std::string text(const std::string& value) REQUIRES(notifierThread_);
  // The body "LABEL on HOST", each escaped as text() does.
  std::string onHost(const std::string& name, const std::string& host) REQUIRES(notifierThread_);
  void send(uint64_t ticket, uint32_t replacesId, const std::string& summary,
            const std::string& body, bool withOpen, const char* category)
      REQUIRES(notifierThread_);
  void onAnswer(uint64_t ticket, std::optional<uint32_t> id, bool unanswered,
                const std::string& why) REQUIRES(notifierThread_);
  uint64_t addNotice(Notice notice) REQUIRES(notifierThread_);
  void forget(uint64_t ticket) REQUIRES(notifierThread_);
  void closeNotice(uint64_t ticket) REQUIRES(notifierThread_);
  void withdrawShown(uint64_t ticket, RemovalReason reason) REQUIRES(notifierThread_);
  void showAvailable(const Waiting& disk) REQUIRES(notifierThread_);
  void showWaiting() REQUIRES(notifierThread_);
  void scheduleWaiting() REQUIRES(notifierThread_);

  const Options options_;
  std::string openerProgram_;
  ThreadRole notifierThread_;

  Mutex inboxLock_;
  std::vector<Job> inbox_ GUARDED_BY(inboxLock_);
  std::unique_ptr<platform::WakeUpPipe> wakeUp_;
  std::thread thread_;

  bool quitting_ GUARDED_BY(notifierThread_) = false;
  std::unique_ptr<platform::NotificationService> service_ GUARDED_BY(notifierThread_);
  Service state_ GUARDED_BY(notifierThread_) = Service::UNKNOWN;
  bool markup_ GUARDED_BY(notifierThread_) = false;
  bool stopping_ GUARDED_BY(notifierThread_) = false;
  // Publications and withdrawals that came while the service's first answer
  // was awaited, in order.
  std::vector<Job> held_ GUARDED_BY(notifierThread_);
  std::deque<Clock::time_point> sent_ GUARDED_BY(notifierThread_);
  uint64_t nextTicket_ GUARDED_BY(notifierThread_) = 1;
  std::map<uint64_t, Notice> notices_ GUARDED_BY(notifierThread_);
  // The AVAILABLE and REMOVED notice of each disk, by uuid.
  std::map<std::string, uint64_t> availableOf_ GUARDED_BY(notifierThread_);
  std::map<std::string, uint64_t> removedOf_ GUARDED_BY(notifierThread_);
  size_t inFlight_ GUARDED_BY(notifierThread_) = 0;
  std::vector<Waiting> waiting_ GUARDED_BY(notifierThread_);
  std::unique_ptr<platform::RunLoopSource> waitingTimer_ GUARDED_BY(notifierThread_);
  std::unique_ptr<platform::RunLoopSource> stopTimer_ GUARDED_BY(notifierThread_);
  std::shared_ptr<std::promise<void>> stopDone_ GUARDED_BY(notifierThread_);
};

}  // namespace quorvel
