#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "presentation/DiskPresenter.h"

namespace quorvel {

namespace platform {
class NotificationService;
class RunLoopSource;
}  // namespace platform

// The disk as a desktop notification: "Disk LABEL is available" with the
// host, the disk's icon and one action, Open, which is also the default
// action (a click on the notification), and "Disk LABEL was removed" in its
// place on withdrawal. Open runs quorvel-open with the disk's URL, from the
// folder of the daemon's own binary. The label is markup-escaped in the
// body where the service takes markup.
//
// At most `limit` notifications go out per `window` (5 a minute): the disks
// published beyond that wait and then show as one "N disks are available".
// A notification whose withdrawal finds the limit reached, or that is still
// up when the daemon stops, is closed instead (its Open could no longer
// work).
//
// Without a notification service nothing is shown and nothing is logged
// after one information line at start.
//
// Threads: create on the main thread, whose run loop receives the actions
// and starts quorvel-open; publish and withdraw on any thread, the waiting
// disks being shown from a timer of the publishing thread's run loop. The
// state is kept under one lock; calls to the service wait for it at most a
// few seconds.
class DiskNotifier : public DiskPresenter {
 public:
  struct Options {
    size_t limit = 5;
    double windowSeconds = 60.0;
    // What Open runs with the URL; none for the quorvel-open beside the
    // running binary.
    std::optional<std::string> openerProgram;
  };

  static std::shared_ptr<DiskNotifier> create();
  static std::shared_ptr<DiskNotifier> create(Options options);
  ~DiskNotifier() override;

  bool publish(const DiskRef& disk) override;
  void withdraw(const DiskRef& listed, RemovalReason reason) override;

  // The URL quorvel-open is given: the launcher's guest form.
  static std::string openUrl(const std::string& host, const std::string& label);

 private:
  struct Shown {
    uint32_t id = 0;
    std::string name;
    std::string host;
  };
  struct Waiting {
    std::string uuid;
    std::string name;
    std::string host;
    std::string url;
  };
  using Clock = std::chrono::steady_clock;

  explicit DiskNotifier(Options options);
  void start() REQUIRES(MAIN_THREAD);
  void onAction(uint32_t id, const std::string& action) REQUIRES(MAIN_THREAD);
  // True when one more notification fits in the window (the old sends fall
  // out of it first).
  bool roomForOne() REQUIRES(lock_);
  bool markup() REQUIRES(lock_);
  std::string body(const std::string& name, const std::string& host) REQUIRES(lock_);
  void showAvailable(const Waiting& disk) REQUIRES(lock_);
  void showWaiting() REQUIRES(lock_);
  void scheduleWaiting() REQUIRES(lock_);

  const Options options_;
  std::string openerProgram_;
  Mutex lock_;
  std::unique_ptr<platform::NotificationService> service_;
  std::optional<bool> markup_ GUARDED_BY(lock_);
  std::deque<Clock::time_point> sent_ GUARDED_BY(lock_);
  std::map<std::string, Shown> shown_ GUARDED_BY(lock_);
  // What each shown notification's Open leads to.
  std::map<uint32_t, std::string> urls_ GUARDED_BY(lock_);
  std::vector<Waiting> waiting_ GUARDED_BY(lock_);
  std::unique_ptr<platform::RunLoopSource> waitingTimer_ GUARDED_BY(lock_);
};

}  // namespace quorvel
