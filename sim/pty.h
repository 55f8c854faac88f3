// The port the simulator offers: a fresh pty pair.
//
// The master is the instrument's end (non-blocking). The slave is what the
// host opens; it is set raw at 9600 baud, and by default the simulator keeps
// one fd of it open for its whole life, so the master never sees a hangup
// while no host has the port. Without that fd (HOLD_SLAVE false) the master
// sees a hangup (POLLHUP) once the last host that opened the slave has
// closed it; the settings are made through the master then, which a pty
// applies to its slave. Both fds are close-on-exec; nothing locks the slave.
#pragma once

#include <string>

#include "unique_fd.h"

namespace sim {

class PtyPort {
 public:
  explicit PtyPort(bool hold_slave = true);  // throws std::system_error

  int master() const { return master_.get(); }
  const std::string& slave_path() const { return slave_path_; }

 private:
  UniqueFd master_;
  UniqueFd slave_;
  std::string slave_path_;
};

}  // namespace sim
