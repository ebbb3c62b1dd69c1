#include "platform/SignalHandler.h"

namespace quorvel::platform {

SignalHandler::SignalHandler(int signal, Function handler) : signal_(signal) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  installed_ = sigaction(signal_, &action, &previous_) == 0;
}

SignalHandler::~SignalHandler() {
  if (installed_) sigaction(signal_, &previous_, nullptr);
}

void SignalHandler::ignoreFromNowOn() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(signal_, &action, nullptr);
  installed_ = false;
}

}  // namespace quorvel::platform
