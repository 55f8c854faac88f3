// The port the simulator offers: a fresh pty pair.
//
// The master is the instrument's end (non-blocking). The slave is what the
// host opens; it is set raw at 9600 baud, and the simulator keeps one fd of
// it open for its whole life, so the master never sees a hangup while no host
// has the port. Both fds are close-on-exec; nothing locks the slave.
#pragma once

#include <string>

#include "unique_fd.h"

namespace sim {

class pty_port {
 public:
  pty_port();  // throws std::system_error

  int master() const { return master_.get(); }
  const std::string& slave_path() const { return slave_path_; }

 private:
  unique_fd master_;
  unique_fd slave_;
  std::string slave_path_;
};

}  // namespace sim
