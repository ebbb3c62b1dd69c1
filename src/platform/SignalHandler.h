#pragma once

#include <signal.h>

namespace quorvel::platform {

// Installs a handler for one signal (restarting interrupted system calls)
// for as long as it lives, and puts back the disposition it replaced when
// it goes. The handler runs in signal context: it may only touch lock-free
// atomics and call async-signal-safe functions.
//
// Not copyable or movable; made and destroyed on the main thread.
class SignalHandler {
 public:
  using Function = void (*)(int);

  SignalHandler(int signal, Function handler);
  ~SignalHandler();
  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;

  // False when the system refused the handler; nothing is restored then.
  bool installed() const { return installed_; }

  // From now on the signal is ignored, and stays ignored when this goes:
  // for the last steps of a process that has done its termination, so that
  // a second signal cannot end it with another status.
  void ignoreFromNowOn();

 private:
  int signal_;
  struct sigaction previous_ {};
  bool installed_ = false;
};

}  // namespace quorvel::platform
