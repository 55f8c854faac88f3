/*
 * Runs the simulator binary as a child process with its three standard streams on pipes, and opens
 * a port by path as the host would. Reads go through read_some, which waits in poll up to a
 * deadline, so a silent peer costs a test its timeout but does not hang it. Bytes read past the
 * wanted line or end mark stay in a buffer for the next call.
 */
#include "process_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace sim_test {

namespace {

using clock = std::chrono::steady_clock;

int remaining_ms(clock::time_point deadline) {
  // Rounds up, so 0.3 ms left becomes 1 and the callers' loops do not spin on a zero timeout. The
  // result is never negative, which poll would take as no time limit.
  const auto left = std::chrono::ceil<ms>(deadline - clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what FD has within TIMEOUT, appending to OUT; false at EOF.
bool read_some(int fd, std::string& out, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // Running out of time or an interrupted poll is not EOF, so the answer is true and the caller's
  // own deadline ends the loop.
  if (::poll(&p, 1, timeout_ms) <= 0) return true;
  char buf[4096];
  const auto n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // Any other read error ends the reading just as EOF does.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Returns early only at EOF; while the other side keeps the pipe open this takes the whole
// timeout.
std::string drain(int fd, ms timeout) {
  std::string out;
  const auto deadline = clock::now() + timeout;
  while (clock::now() < deadline && read_some(fd, out, remaining_ms(deadline))) {
  }
  return out;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args) {
  ::signal(SIGPIPE, SIG_IGN);  // a test writing to a process that has gone
  int in[2], out[2], err[2];
  // Close-on-exec keeps the pipes' own descriptors out of the child; the copies that dup2 makes as
  // 0, 1 and 2 do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2");
  std::vector<std::string> argv_s{TAMBRIXOLE_SIM_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_s, which must stay unchanged until the spawn.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this the child would inherit the
  // SIG_IGN set above.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  // Returns the error number itself and does not set errno.
  const int rc = ::posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // With the child's ends closed here, its exit brings EOF on the pipes it wrote to.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
}

SimProcess::~SimProcess() {
  // wait sets pid_ to -1 once the child is reaped, because its number may by then belong to
  // another process.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

std::optional<std::string> SimProcess::stdout_line(ms timeout) {
  const auto deadline = clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the clock is checked, so a line already read is returned even
    // with a timeout of 0. An unfinished line stays buffered for rest_of_stdout.
    const auto nl = out_buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = out_buffer_.substr(0, nl);
      out_buffer_.erase(0, nl + 1);
      return line;
    }
    if (clock::now() >= deadline || !read_some(out_, out_buffer_, remaining_ms(deadline))) return std::nullopt;
  }
}

std::string SimProcess::rest_of_stdout(ms timeout) {
  return std::exchange(out_buffer_, {}) + drain(out_, timeout);
}

std::string SimProcess::rest_of_stderr(ms timeout) { return drain(err_, timeout); }

void SimProcess::write_stdin(const std::string& text) {
  // A short write fails the test too. ASSERT_EQ leaves only this function, so the caller carries
  // on.
  ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void SimProcess::signal(int signo) { ::kill(pid_, signo); }

std::optional<int> SimProcess::wait(ms timeout) {
  const auto deadline = clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Follows the shell's convention: a child ended by SIGTERM, signal 15, gives 143. An empty
      // result means it was still running at the deadline.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);  // a real process: nothing to wait on but time
  }
}

HostPort::HostPort(const std::string& path) {
  // O_NOCTTY keeps the port from becoming the test's controlling terminal.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
}

HostPort::~HostPort() {
  if (fd_ >= 0) ::close(fd_);
}

void HostPort::send(const std::string& bytes) {
  ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// With "\r\n" as END and "!3443\r\nD" buffered, this returns "!3443\r\n" and keeps "D". On a
// timeout it hands over all that came, so a result without END at its close means that END was not
// seen.
std::string HostPort::read_until(const std::string& end, ms timeout) {
  const auto deadline = clock::now() + timeout;
  for (;;) {
    const auto at = buffer_.find(end);
    if (at != std::string::npos) {
      std::string got = buffer_.substr(0, at + end.size());
      buffer_.erase(0, at + end.size());
      return got;
    }
    if (clock::now() >= deadline || !read_some(fd_, buffer_, remaining_ms(deadline)))
      return std::exchange(buffer_, {});
  }
}

// The result begins with whatever an earlier read_until left over.
std::string HostPort::read_for(ms duration) {
  const auto deadline = clock::now() + duration;
  while (clock::now() < deadline && read_some(fd_, buffer_, remaining_ms(deadline))) {
  }
  return std::exchange(buffer_, {});
}

// Drops only bytes already read into the buffer; those still waiting in the port come with the
// next read.
std::size_t HostPort::discard_buffered() { return std::exchange(buffer_, {}).size(); }

}  // namespace sim_test
