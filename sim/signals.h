// SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGCHLD as readable events on an fd the event
// loop polls: the signals are blocked and read from a signalfd, so no
// handler ever runs asynchronously. The previous signal mask comes back when
// the signal_watch goes. One at a time.
#pragma once

#include <signal.h>

#include <vector>

#include "unique_fd.h"

namespace sim {

class signal_watch {
 public:
  signal_watch();  // throws std::system_error
  ~signal_watch();
  signal_watch(const signal_watch&) = delete;
  signal_watch& operator=(const signal_watch&) = delete;

  int fd() const { return fd_.get(); }
  // The signals that arrived since the previous call, in order.
  std::vector<int> take();

  // The signals watched; a child started meanwhile gets them unblocked and
  // with their default action.
  static sigset_t watched();

 private:
  sigset_t previous_{};
  unique_fd fd_;
};

}  // namespace sim
