// SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGCHLD as readable events on an fd the event
// loop polls: the signals are blocked and read from a signalfd, so no
// handler ever runs asynchronously. The previous signal mask comes back when
// the SignalWatch goes. One at a time.
#pragma once

#include <signal.h>

#include <vector>

#include "unique_fd.h"

namespace sim {

class SignalWatch {
 public:
  SignalWatch();  // throws std::system_error
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  int fd() const { return fd_.get(); }
  // The signals that arrived since the previous call, in order.
  std::vector<int> take();

  // The signals watched; a child started meanwhile gets them unblocked and
  // with their default action.
  static sigset_t watched();

 private:
  sigset_t previous_{};
  UniqueFd fd_;
};

}  // namespace sim
