#pragma once

#include <functional>
#include <memory>

namespace quorvel::platform {

// A source registered with a run loop: a repeating timer or a descriptor
// watch. Destroying it, or calling invalidate, takes it off its run loop;
// no callback runs after that returns (on the run loop's own thread).
class RunLoopSource {
 public:
  virtual ~RunLoopSource() = default;
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
};

// A thread's run loop, on a GLib main context.
//
// The main thread's run loop is the default context (RunLoop::main()). The
// event-processing thread makes its own with RunLoop::createForCurrentThread,
// which also becomes that thread's default, so that sources created there
// with RunLoop::current() land on it.
//
// A RunLoop is used by its own thread; only the performOnMainThread calls
// are meant to be called from elsewhere.
//
// No exception leaves a callback into GLib: one that a timer's action, a
// watch's handler or work handed to the main thread lets out is logged
// ("A run loop callback failed: ...") and goes no further, and the loop
// carries on.
class RunLoop {
 public:
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The main thread's run loop (the default context).
  static RunLoop& main();
  // A new run loop for the calling thread, made its default. The calling
  // thread keeps it for as long as it lives.
  static std::unique_ptr<RunLoop> createForCurrentThread();
  // The calling thread's run loop: the one it created, else the main one.
  static RunLoop& current();

  // A timer that first fires one period after now, then once per period;
  // periods missed while the thread was busy are not caught up.
  std::unique_ptr<RunLoopSource> addRepeatingTimer(double seconds, std::function<void()> action);

  // Which sources one turn serves: when an urgent source is ready, a turn
  // serves it alone, and normal sources that were ready too wait for the
  // next turn.
  enum class Priority { NORMAL, URGENT };

  // Calls onReadable while the descriptor has data waiting (level-triggered).
  // The descriptor stays the caller's: the source never closes it.
  std::unique_ptr<RunLoopSource> addReadWatch(int fd, std::function<void()> onReadable,
                                              Priority priority = Priority::NORMAL);

  // Waits until at least one source was served, then returns. Never polls.
  void runOnce();
  // Serves what is ready without waiting; true when something was served.
  bool runPending();
  // One turn with a limit: returns after a source was served or after
  // limitSeconds, whichever comes first.
  void runTurn(double limitSeconds);

  // True on the process's main thread (by thread identity, not by who
  // iterates the default context).
  static bool isMainThread();

  // Runs work on the main thread and waits for it to finish. Called on the
  // main thread itself it runs in line. From another thread it is handed to
  // the main run loop; if the main thread never serves its loop again (the
  // daemon is terminating) this never returns.
  static void performOnMainThreadAndWait(const std::function<void()>& work);
  // Hands work to the main run loop and returns at once; the main thread
  // runs it when it next serves its loop (never, once the daemon is
  // terminating). Work handed over from one thread runs in the order given.
  static void performOnMainThread(std::function<void()> work);

  // Waits until the main run loop has served every source that was ready
  // (a socket with datagrams waiting stays ready until they are all read),
  // at most limitSeconds; false when the limit came first. On the main
  // thread it returns true at once.
  static bool waitForMainThreadInput(double limitSeconds);

  // The underlying GMainContext*, for the platform layer only.
  void* nativeContext() const { return context_; }

 private:
  explicit RunLoop(void* context);
  void* context_;
};

}  // namespace quorvel::platform
