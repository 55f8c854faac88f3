// Processes and files for the system tests: a command run to completion with
// its output, the simulator serving alone, a scratch directory, and the
// polling wait every test uses. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files.h"

namespace systest {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

// How long any condition may take to come true: generous, so that a loaded
// 2-core machine (or a sanitizer build) does not make the suite flaky.
inline constexpr ms wait_limit = 15s;
// How often a condition is looked at again.
inline constexpr ms poll_interval = 25ms;

// Polls COND every poll_interval until it holds or TIMEOUT has passed; the last result.
bool wait_until(const std::function<bool()>& cond, ms timeout = wait_limit);

struct CommandResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it hung
  std::string out;
  std::string err;
};

// Runs ARGV (looked up in PATH) with stdin from /dev/null and waits for it;
// killed after TIMEOUT. TMUX and TMUX_PANE are left out of its environment so
// that a private tmux server never attaches to the user's.
CommandResult run_command(const std::vector<std::string>& argv, ms timeout = wait_limit);

// The simulator serving alone on its pty; the path of the port is its first
// line of output. Stopped with SIGTERM (SIGKILL when it lingers).
class SimServer {
 public:
  explicit SimServer(const std::vector<std::string>& args);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  const std::string& port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

using testing_support::read_file;
using testing_support::TempDir;
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// TEXT's lines without their line ends (a last line without one included).
std::vector<std::string> lines_of(const std::string& text);

// TEXT as one word for sh, in single quotes.
std::string sh_quote(const std::string& text);

// Whether PID is a live (not zombie) process whose command line contains NAME.
bool process_alive(pid_t pid, const std::string& name);

}  // namespace systest
