#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "controller/Controller.h"
#include "controller/ControllerTestPeer.h"
#include "events/EventParser.h"
#include "log/LogText.h"
#include "platform/FileManager.h"
#include "platform/RunLoop.h"
#include "support/Disks.h"
#include "support/LauncherWay.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

namespace quorvel::testkit {

// A wall clock that moves only when the test moves it. Usable from any
// thread; it remembers how often and from which threads it was read.
class FakeClock {
 public:
  Date now() const {
    calls_.fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      readers_.insert(std::this_thread::get_id());
    }
    return Date(Date::duration(ticks_.load()));
  }
  void set(Date date) { ticks_.store(date.time_since_epoch().count()); }
  void advance(Date::duration by) { ticks_.fetch_add(by.count()); }
  int calls() const { return calls_.load(); }
  std::set<std::thread::id> readers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readers_;
  }

 private:
  std::atomic<Date::rep> ticks_{
      Date(std::chrono::seconds(1'700'000'000)).time_since_epoch().count()};
  mutable std::atomic<int> calls_{0};
  mutable std::mutex mutex_;
  mutable std::set<std::thread::id> readers_;
};

// A validated-looking event record, built directly so that tests choose
// every field (absent ones included).
inline DiskRef makeEvent(std::string_view name, Text mac, Text ip, Text uuid, Text label) {
  return makeDisk(std::string(name), std::move(mac), std::move(ip), std::move(uuid),
                  std::move(label));
}

inline DiskRef mounted(const std::string& uuid, const std::string& label,
                       const std::string& mac = "00:11:22:33:44:55",
                       const std::string& ip = "192.168.1.20") {
  return makeEvent(EVENT_DISK_MOUNTED, mac, ip, uuid, label);
}

inline DiskRef status(const std::string& uuid, const std::string& label,
                      const std::string& mac = "00:11:22:33:44:55",
                      const std::string& ip = "192.168.1.20") {
  return makeEvent(EVENT_DISK_STATUS, mac, ip, uuid, label);
}

inline std::string mountedLine(const std::string& label) {
  return "Disk " + label +
         " is being mounted because it was already mounted on the device as stated in "
         "disk_status message";
}

inline std::string noDiskLine(const std::string& label) {
  return "Disk " + label +
         " is being unmounted because it was already unmounted on the device as stated in "
         "no_disk message";
}

inline std::string expiryLine(const std::string& label, const std::string& age) {
  return "Disk " + label + " has not been updated in " + age +
         " seconds, so it is assumed to be unmounted!";
}

inline const char* const DELETE_ERROR_PREFIX = "Error when deleting alias file. Reason: ";

// Polls a condition with a bound but, unlike waitFor, never serves the main
// run loop: for tests in which the main thread must stay unavailable.
// True when work waits in the main thread's run loop, as when the
// event-processing side has handed it a step and waits for it.
inline bool mainLoopHasWork() {
  return g_main_context_pending(
             static_cast<GMainContext*>(platform::RunLoop::main().nativeContext())) != FALSE;
}

inline bool waitWithoutServing(const std::function<bool()>& condition,
                               std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A thread that stands in for the event-processing thread: like the real
// one it has a run loop of its own, so work it hands to the main thread is
// queued there and never runs on it.
inline std::thread eventProcessingThread(std::function<void()> body) {
  return std::thread([body = std::move(body)] {
    std::unique_ptr<platform::RunLoop> loop = platform::RunLoop::createForCurrentThread();
    body();
  });
}

// Ends the test process with a message when the guarded scope does not
// finish within the bound, so that a deadlock fails instead of hanging.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds bound, std::string what)
      : thread_([this, bound, what = std::move(what)] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_changed_.wait_for(lock, bound, [this] { return done_; })) {
            std::fprintf(stderr, "Watchdog: %s\n", what.c_str());
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

// A controller without its event-processing thread, on a fake clock, in a
// temporary HOME. Tests drive the drain and the expiry check themselves; on
// the main thread the launcher steps run in line.
class ProcessingTest : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    Controller::Options options;
    options.clock = [clock = clock_] { return clock->now(); };
    options.startEventThread = false;
    testkit::addLauncherWay(options);
    controller_ = Controller::create(options);
    ASSERT_NE(controller_, nullptr);
  }
  void TearDown() override {
    if (controller_) controller_->unmountAll();
    gSystemWillTerminate = false;
    TempHome::TearDown();
  }

  std::string launcherPath(const std::string& label) const {
    return desktop() + "/" + label + ".desktop";
  }
  // Queues the events and drains them on the calling thread.
  void deliver(std::initializer_list<DiskRef> events) {
    for (const DiskRef& event : events) peer().diskEventQueue().enqueue(event);
    peer()._processNextDiskEvent();
  }
  std::vector<std::string> listedLabels() const {
    std::vector<std::string> labels;
    for (const DiskRef& disk : controller_->mountedDisks()) {
      labels.push_back(describe(disk->label()));
    }
    return labels;
  }
  std::vector<std::string> launchersOnDesktop() const { return listFolder(desktop()); }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  // The controller's private steps.
  ControllerTestPeer peer() { return ControllerTestPeer(controller_); }

  std::shared_ptr<Controller> controller_;
  LogCapture log_;
};

}  // namespace quorvel::testkit
