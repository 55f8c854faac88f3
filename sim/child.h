// The command run under "--": started with the simulator's environment and
// terminal, in its process group, without the simulator's pty fds (they are
// close-on-exec), with an empty signal mask and default handling of the
// signals the simulator watches.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

class SpawnError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts COMMAND (looked up in PATH); throws SpawnError when it cannot run.
pid_t spawn_command(const std::vector<std::string>& command);

// A wait status as a shell reports it: the exit code, or 128 + the signal.
int exit_status_of(int wait_status);

}  // namespace sim
