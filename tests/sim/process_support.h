// Running the built simulator in the tests: the process with pipes on its
// standard streams, and the host's end of its port. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "files.h"

namespace sim_test {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

class SimProcess {
 public:
  // Starts the simulator with ARGS; stdin, stdout and stderr are pipes.
  explicit SimProcess(const std::vector<std::string>& args);
  ~SimProcess();  // kills it if it still runs
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line on stdout without its newline; nullopt at EOF or timeout.
  std::optional<std::string> stdout_line(ms timeout = 10s);
  // What remains on stdout / stderr until EOF (or timeout).
  std::string rest_of_stdout(ms timeout = 10s);
  std::string rest_of_stderr(ms timeout = 10s);
  void write_stdin(const std::string& text);
  void signal(int signo);
  // The exit status as a shell reports it (128 + signal when killed);
  // nullopt if it is still running after TIMEOUT.
  std::optional<int> wait(ms timeout = 20s);

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buffer_;
};

// The host's side: the pty slave opened as the host program opens it.
class HostPort {
 public:
  explicit HostPort(const std::string& path);
  ~HostPort();
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  void send(const std::string& bytes);
  // Everything received up to and including the first END (bytes after it
  // stay for the next read); what came if END does not come in TIMEOUT.
  std::string read_until(const std::string& end, ms timeout = 10s);
  // Bytes received within DURATION (including any left over before).
  std::string read_for(ms duration);
  // Bytes left over from read_until, dropped.
  std::size_t discard_buffered();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string buffer_;
};

using testing_support::read_file;
using testing_support::TempDir;

}  // namespace sim_test
