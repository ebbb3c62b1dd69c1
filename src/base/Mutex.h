#pragma once

#include <mutex>

#include "base/ThreadAnnotations.h"

namespace quorvel {

// A mutex that clang's thread-safety analysis knows: fields name it in
// GUARDED_BY, operations in REQUIRES or EXCLUDES. Taken through MutexLock.
// Not recursive; usable from any thread.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for the scope it lives in.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// The main thread as a capability: state that only the main thread touches
// is GUARDED_BY(MAIN_THREAD), and operations that must run there REQUIRE it.
// Code that runs on the main thread by construction (a main-loop callback, a
// step handed over with performOnMainThreadAndWait, the daemon's set-up)
// says so with onMainThread() before it calls them.
class CAPABILITY("thread") ThreadRole {};
inline ThreadRole MAIN_THREAD;

inline void onMainThread() ASSERT_CAPABILITY(MAIN_THREAD) {}

}  // namespace quorvel
