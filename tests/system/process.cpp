/*
 * Starts child processes for system tests, collects what they print and makes sure they end.
 * Children go through one spawn helper, which sets up their descriptors, signals and environment,
 * and are collected by a reaper built on a polling wait. A command is run to its end with both
 * output streams captured, while a simulator stays up for the lifetime of its object and reports
 * its port as its first line of output. Waits are bounded by deadlines on a steady clock, with
 * SIGKILL as the last resort for a child that does not end.
 */
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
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

namespace systest {

namespace {

// Rounds up, so 0.3 ms left gives 1 and poll() does not spin on a zero timeout. A passed deadline
// gives 0, because a negative timeout would make poll() wait forever.
int remaining_ms(steady::time_point deadline) {
  const auto left = std::chrono::ceil<ms>(deadline - steady::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The environment for the children, without the variables that tie a tmux
// client to the server it runs under.
std::vector<char*> child_environment() {
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    // The "=" is part of the match, so longer names such as TMUX_TMPDIR still reach the child.
    if (std::strncmp(*e, "TMUX=", 5) == 0 || std::strncmp(*e, "TMUX_PANE=", 10) == 0) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// The pointers refer into WORDS, which must stay alive and unchanged while the result is in use.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// Starts ARGV with stdin from /dev/null, stdout to OUT_FD and stderr to ERR_FD
// (-1: inherited).
pid_t spawn(std::vector<std::string> words, int out_fd, int err_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate made by dup2 stays open across exec, while the close-on-exec originals from
  // make_pipe do not leak into the child.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Ignored signals stay ignored across exec, and run_command ignores SIGPIPE in this process, so
  // the child gets the default actions back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  auto argv = argv_of(words);
  auto env = child_environment();
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) throw std::runtime_error("posix_spawn " + words[0] + ": " + std::strerror(rc));
  return pid;
}

// Follows the shell convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for PID to end within TIMEOUT; its status, or nullopt.
std::optional<int> reap(pid_t pid, ms timeout) {
  std::optional<int> result;
  wait_until(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        result = decode_status(status);
        return true;
      },
      timeout);
  return result;
}

void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
}

}  // namespace

// Tests COND before the clock, so a timeout of zero still gets one try.
bool wait_until(const std::function<bool()>& cond, ms timeout) {
  const auto deadline = steady::now() + timeout;
  for (;;) {
    if (cond()) return true;
    if (steady::now() >= deadline) return false;
    std::this_thread::sleep_for(poll_interval);
  }
}

CommandResult run_command(const std::vector<std::string>& argv, ms timeout) {
  ::signal(SIGPIPE, SIG_IGN);
  int out[2], err[2];
  make_pipe(out);
  make_pipe(err);
  // The parent's write ends must be closed after this, or the reads below would never see end of
  // file.
  const pid_t pid = spawn(argv, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);

  CommandResult result;
  const auto deadline = steady::now() + timeout;
  // Both pipes are watched together, so a child that fills one cannot block while the parent waits
  // on the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0 && steady::now() < deadline) {
    if (::poll(fds, 2, remaining_ms(deadline)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hangup without data also sets revents; the read then returns 0 and closes that pipe.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const auto n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  // With both pipes at end of file the child gets 2 s more to exit; otherwise time is up and it is
  // checked just once. A killed child reports -1, with the output so far kept.
  if (auto status = reap(pid, open > 0 ? 0ms : 2s)) {
    result.status = *status;
  } else {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    result.status = -1;
  }
  return result;
}

SimServer::SimServer(const std::vector<std::string>& args) {
  int out[2];
  make_pipe(out);
  std::vector<std::string> words{TAMBRIXOLE_SIM_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  pid_ = spawn(words, out[1], -1);
  ::close(out[1]);

  std::string text;
  const auto deadline = steady::now() + wait_limit;
  // A read may deliver only part of the line, so pieces are gathered until a newline arrives.
  while (text.find('\n') == std::string::npos && steady::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) continue;
    char buf[256];
    const auto n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  const auto nl = text.find('\n');
  if (nl == std::string::npos) throw std::runtime_error("the simulator named no port: " + text);
  port_ = text.substr(0, nl);
}

// Asks with SIGTERM first and allows 5 s for an orderly exit before forcing it.
SimServer::~SimServer() {
  ::kill(pid_, SIGTERM);
  if (!reap(pid_, 5s)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// "a\n\nb\n" gives "a", "" and "b": inner empty lines are kept, but a final newline adds none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto nl = text.find('\n'); nl != std::string::npos; start = nl + 1, nl = text.find('\n', start))
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Within single quotes the shell has no escape, so each quote closes the string, adds \' and
// reopens it: it's becomes 'it'\''s'.
std::string sh_quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

bool process_alive(pid_t pid, const std::string& name) {
  if (pid <= 0) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = read_file(proc + "/stat");
  // The command name stands in parentheses and may itself contain ")", so the last one is sought;
  // the state letter follows after a space. A zombie (Z) still has its entry but counts as dead.
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') return false;
  // Pids are reused, so the command line must also contain NAME.
  return read_file(proc + "/cmdline").find(name) != std::string::npos;
}

}  // namespace systest
