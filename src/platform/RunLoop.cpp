#include "platform/RunLoop.h"

#include <syslog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <glib.h>
#include <glib-unix.h>

#include "platform/SystemLog.h"

namespace quorvel::platform {

namespace {

// Static initialisation runs on the main thread, before main().
const std::thread::id gMainThreadId = std::this_thread::get_id();

thread_local RunLoop* tCurrentLoop = nullptr;

// Runs work that GLib has called back into. Nothing may unwind through
// GLib's C frames: an exception that the work lets out is logged here and
// the loop goes on.
template <typename Work>
void runCallback(Work&& work) noexcept {
  try {
    work();
  } catch (const std::exception& error) {
    try {
      SystemLog::send(LOG_ERR, std::string("A run loop callback failed: ") + error.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      SystemLog::send(LOG_ERR, "A run loop callback failed");
    } catch (...) {
    }
  }
}

class GSourceHandle final : public RunLoopSource {
 public:
  GSourceHandle(GSource* source, std::function<void()> action)
      : source_(source), action_(std::move(action)) {}
  ~GSourceHandle() override { invalidate(); }

  void invalidate() override {
    if (source_ == nullptr) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }
  bool isValid() const override { return source_ != nullptr; }

  // The callbacks run only while the source is attached, and the handle
  // destroys the source before it goes, so `this` is alive here.
  static gboolean onTimer(gpointer data) noexcept {
    runCallback(static_cast<GSourceHandle*>(data)->action_);
    return G_SOURCE_CONTINUE;
  }
  static gboolean onReadable(gint /*fd*/, GIOCondition /*condition*/, gpointer data) noexcept {
    runCallback(static_cast<GSourceHandle*>(data)->action_);
    return G_SOURCE_CONTINUE;
  }

 private:
  GSource* source_;
  std::function<void()> action_;
};

}  // namespace

RunLoop::RunLoop(void* context) : context_(context) {}

RunLoop::~RunLoop() {
  if (this != &main()) {
    if (tCurrentLoop == this) {
      g_main_context_pop_thread_default(static_cast<GMainContext*>(context_));
      tCurrentLoop = nullptr;
    }
    g_main_context_unref(static_cast<GMainContext*>(context_));
  }
}

RunLoop& RunLoop::main() {
  static auto* loop = new RunLoop(g_main_context_default());
  return *loop;
}

std::unique_ptr<RunLoop> RunLoop::createForCurrentThread() {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  std::unique_ptr<RunLoop> loop(new RunLoop(context));
  tCurrentLoop = loop.get();
  return loop;
}

RunLoop& RunLoop::current() {
  return tCurrentLoop != nullptr ? *tCurrentLoop : main();
}

std::unique_ptr<RunLoopSource> RunLoop::addRepeatingTimer(double seconds,
                                                          std::function<void()> action) {
  // GLib measures timeouts in milliseconds and reschedules from the moment
  // of dispatch, so missed periods are dropped rather than caught up.
  double milliseconds = seconds * 1000.0 + 0.5;
  auto interval = milliseconds >= static_cast<double>(G_MAXUINT) ? G_MAXUINT
                  : milliseconds < 1.0                           ? 1u
                                                                 : static_cast<guint>(milliseconds);
  GSource* source = g_timeout_source_new(interval);
  auto handle = std::make_unique<GSourceHandle>(source, std::move(action));
  g_source_set_callback(source, &GSourceHandle::onTimer, handle.get(), nullptr);
  g_source_attach(source, static_cast<GMainContext*>(context_));
  return handle;
}

std::unique_ptr<RunLoopSource> RunLoop::addReadWatch(int fd, std::function<void()> onReadable,
                                                     Priority priority) {
  GSource* source = g_unix_fd_source_new(fd, G_IO_IN);
  // GLib dispatches, in one iteration, only the ready sources of the best
  // priority among them.
  g_source_set_priority(source,
                        priority == Priority::URGENT ? G_PRIORITY_HIGH : G_PRIORITY_DEFAULT);
  // GLib takes a source that may not recurse out of the poll set for each
  // dispatch and puts it back afterwards, and both steps write to the
  // context's wake-up descriptor, so the next wait returns at once for
  // nothing: two writes, a read and an empty turn per datagram. Nothing of
  // ours iterates a context from inside a callback, so allowing recursion
  // changes nothing else.
  g_source_set_can_recurse(source, TRUE);
  auto handle = std::make_unique<GSourceHandle>(source, std::move(onReadable));
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&GSourceHandle::onReadable)),
                        handle.get(), nullptr);
  g_source_attach(source, static_cast<GMainContext*>(context_));
  return handle;
}

void RunLoop::runOnce() {
  g_main_context_iteration(static_cast<GMainContext*>(context_), TRUE);
}

bool RunLoop::runPending() {
  return g_main_context_iteration(static_cast<GMainContext*>(context_), FALSE);
}

void RunLoop::runTurn(double limitSeconds) {
  auto* context = static_cast<GMainContext*>(context_);
  GSource* limit = g_timeout_source_new(static_cast<guint>(limitSeconds * 1000.0));
  g_source_set_callback(
      limit, [](gpointer) noexcept -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(limit, context);
  g_main_context_iteration(context, TRUE);
  g_source_destroy(limit);
  g_source_unref(limit);
}

bool RunLoop::isMainThread() { return std::this_thread::get_id() == gMainThreadId; }

void RunLoop::performOnMainThreadAndWait(const std::function<void()>& work) {
  if (isMainThread()) {
    work();
    return;
  }
  // Set when the work is over, also after work that failed: the caller must
  // not wait for ever. If the main thread never runs it, this thread waits
  // for ever.
  struct Done {
    std::promise<void> promise;
    ~Done() { promise.set_value(); }
  };
  std::future<void> done;
  {
    auto finished = std::make_shared<Done>();
    done = finished->promise.get_future();
    performOnMainThread([&work, finished] { work(); });
  }
  done.wait();
}

void RunLoop::performOnMainThread(std::function<void()> work) {
  // Stored before the hand-over, loaded by the main thread before the work:
  // GLib's own locks are invisible to ThreadSanitizer, and this pair makes
  // the hand-over of the call, and of what the work refers to, visible. An
  // idle source on the default context rather than g_main_context_invoke_full,
  // which runs the work at once on a calling thread that has no context of
  // its own while the default one is free.
  struct Call {
    std::function<void()> work;
    std::atomic<bool> handedOver;
  };
  auto* call = new Call{std::move(work), {false}};
  call->handedOver.store(true, std::memory_order_release);
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) noexcept -> gboolean {
        auto* call = static_cast<Call*>(data);
        (void)call->handedOver.load(std::memory_order_acquire);
        runCallback(call->work);
        return G_SOURCE_REMOVE;
      },
      call,
      [](gpointer data) noexcept {
        auto* call = static_cast<Call*>(data);
        (void)call->handedOver.load(std::memory_order_acquire);
        delete call;
      });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

bool RunLoop::waitForMainThreadInput(double limitSeconds) {
  if (isMainThread()) return true;
  struct Barrier {
    std::mutex lock;
    std::condition_variable reached;
    bool passed = false;  // guarded by lock
  };
  // What the source holds: the barrier, shared because the source may run
  // after this call has given up. As in performOnMainThread, the flag
  // makes the hand-over through GLib's own locks visible to ThreadSanitizer;
  // the main thread loads it before it touches anything else.
  struct Handover {
    std::atomic<bool> handedOver{false};
    std::shared_ptr<Barrier> barrier;
  };
  auto barrier = std::make_shared<Barrier>();
  auto* handover = new Handover;
  handover->barrier = barrier;
  handover->handedOver.store(true, std::memory_order_release);
  // A source of low priority runs only in a turn where no source of default
  // priority (the sockets, the hand-overs) is ready.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_LOW);
  g_source_set_callback(
      source,
      [](gpointer data) noexcept -> gboolean {
        auto* handover = static_cast<Handover*>(data);
        (void)handover->handedOver.load(std::memory_order_acquire);
        runCallback([handover] {
          Barrier& barrier = *handover->barrier;
          std::lock_guard<std::mutex> guard(barrier.lock);
          barrier.passed = true;
          barrier.reached.notify_all();
        });
        return G_SOURCE_REMOVE;
      },
      handover,
      [](gpointer data) noexcept {
        auto* handover = static_cast<Handover*>(data);
        (void)handover->handedOver.load(std::memory_order_acquire);
        delete handover;
      });
  g_source_attach(source, g_main_context_default());
  std::unique_lock<std::mutex> guard(barrier->lock);
  bool passed = barrier->reached.wait_for(guard, std::chrono::duration<double>(limitSeconds),
                                          [&] { return barrier->passed; });
  guard.unlock();
  // Taken off the loop whether it ran or not (GLib allows this from any
  // thread).
  g_source_destroy(source);
  g_source_unref(source);
  return passed;
}

}  // namespace quorvel::platform
