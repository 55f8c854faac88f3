#include "event_loop.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <algorithm>
#include <iostream>

#include "child.h"
#include "eintr.h"
#include "replay.h"

namespace sim {

namespace {

using clock = std::chrono::steady_clock;

void report(const char* what, int err) {
  std::cerr << "tambrixole-sim: " << what << ": " << std::strerror(err) << std::endl;
}

// Writes as much of PENDING as the pty takes; false on a real error.
bool write_some(int fd, std::string& pending) {
  std::size_t done = 0;
  while (done < pending.size()) {
    const auto n = pc::retry_eintr([&] { return ::write(fd, pending.data() + done, pending.size() - done); });
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      pending.erase(0, done);
      return false;
    }
  }
  pending.erase(0, done);
  return true;
}

// Reads everything the host has sent so far; false on a real error.
bool read_all(int fd, std::string& received) {
  char buf[1024];
  for (;;) {
    const auto n = pc::retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
    if (n > 0) {
      received.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      if (n == 0) errno = EIO;
      return false;
    }
  }
}

int timeout_ms(SimTime due, SimTime now) {
  if (due <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// True, with the status in STATUS, when CHILD has ended.
bool child_ended(pid_t child, int& status) {
  int ws = 0;
  const pid_t r = pc::retry_eintr([&] { return ::waitpid(child, &ws, WNOHANG); });
  if (r != child) return false;
  status = exit_status_of(ws);
  return true;
}

// Ends CHILD: SIGTERM, and SIGKILL if it is still there after 15 s.
void end_child(pid_t child) {
  ::kill(child, SIGTERM);
  int status = 0;
  for (int waited = 0; waited < 1500; ++waited) {
    if (child_ended(child, status)) return;
    ::usleep(10'000);
  }
  ::kill(child, SIGKILL);
  pc::retry_eintr([&] { return ::waitpid(child, &status, 0); });
}

// A replay played out: the host has this long to end by itself (a log that
// ends with the stop ends its run) or to go on, then it is hung up on; the
// second SIGHUP, as long again later, ends a host that took the first as a
// request to stop in order which nothing is left to answer.
constexpr auto played_out_grace = std::chrono::seconds(2);

void say(const std::string& text) { std::cerr << "tambrixole-sim: " << text << std::endl; }

}  // namespace

int run_event_loop(const LoopContext& ctx) {
  std::string pending;   // bytes due that the pty has not taken yet
  std::string received;  // bytes from the host not yet given to the session
  bool serving = true;
  int master = ctx.master;
  // A replay with nothing to play until the host acts: since when (a plain
  // time and a flag, as g++ 12 takes an optional here for unset).
  bool played_out = false;
  clock::time_point played_out_at{};
  int hangups = 0;         // SIGHUPs sent to the child
  std::string hangup_why;  // why the first went
  // A replay's last word, once the child has ended (so that it follows
  // whatever the child leaves on the terminal).
  auto account = [&] {
    if (const auto text = ctx.instrument->account())
      say(*text + (hangups > 0 ? "; the program was sent SIGHUP, as when its line hangs up: " + hangup_why : ""));
  };

  auto elapsed = [&] { return std::chrono::duration_cast<SimTime>(clock::now() - ctx.start); };
  auto take_log = [&] {
    for (const auto& entry : ctx.instrument->take_log())
      if (ctx.log) ctx.log->write(entry);
  };
  // A port that failed: a new one when renewing, else serving ends.
  auto port_lost = [&](const char* what, int err) {
    // What came before the end still reached the instrument (a host writes
    // its last command and closes): it takes it, its answer goes nowhere.
    if (!received.empty()) {
      ctx.instrument->step(elapsed(), received);
      take_log();
    }
    if (ctx.renew) {
      if (const int fresh = ctx.renew(); fresh >= 0) {
        master = fresh;
        pending.clear();
        received.clear();
        return;
      }
    } else if (what) {
      report(what, err);
    }
    serving = false;
  };

  for (;;) {
    if (serving && pending.empty()) {
      pending = ctx.instrument->step(elapsed(), received);
      received.clear();
      take_log();
      if (const auto failure = ctx.instrument->failure()) {
        // The child first: a terminal it gives back would cover the reason.
        if (ctx.child != 0) end_child(ctx.child);
        say(*failure);
        return replay_diverged_status;
      }
    }
    if (serving && !pending.empty() && !write_some(master, pending)) port_lost("writing to the pty", errno);
    int timeout = -1;
    if (serving && pending.empty() && ctx.instrument->played_out(elapsed())) {
      const auto now = clock::now();
      if (!played_out) {
        played_out = true;
        played_out_at = now;
      }
      if (now >= played_out_at + played_out_grace) {
        const bool done = ctx.instrument->finished();
        if (ctx.child == 0 && done) {
          say(*ctx.instrument->account() + "; the port is closed, as a line that hangs up");
          return 0;
        }
        if (ctx.child != 0 && hangups < 2) {
          if (hangups == 0) hangup_why = ctx.instrument->played_out_why();
          if (done) ctx.instrument->let_go();
          ::kill(ctx.child, SIGHUP);
          ++hangups;
          played_out_at = now;
        }
      }
      if (ctx.child == 0 || hangups < 2) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(played_out_at + played_out_grace - now);
        timeout = static_cast<int>(std::max<std::int64_t>(1, left.count()));
      }
    } else {
      played_out = false;
      // A replay waiting for the host looks again in a while: the host may
      // be late.
      if (serving && pending.empty() && ctx.instrument->account()) timeout = 500;
    }
    pollfd fds[2] = {{ctx.signals->fd(), POLLIN, 0}, {master, 0, 0}};
    if (serving) {
      if (!pending.empty()) {
        fds[1].events = POLLOUT;
      } else {
        fds[1].events = POLLIN;
        if (const auto due = ctx.instrument->next_due()) {
          const int ms = timeout_ms(*due, elapsed());
          timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
      }
    }
    if (::poll(fds, serving ? 2 : 1, timeout) < 0) {
      if (errno == EINTR) continue;  // round the loop: the timeout is worked out anew
      report("poll", errno);
      serving = false;
      if (ctx.child == 0) return 1;
      int status = 1;
      pc::retry_eintr([&] { return ::waitpid(ctx.child, &status, 0); });
      account();
      return exit_status_of(status);
    }

    if (fds[0].revents & POLLIN) {
      for (const int signo : ctx.signals->take()) {
        int status = 0;
        if (signo == SIGCHLD) {
          if (ctx.child != 0 && child_ended(ctx.child, status)) {
            account();
            return status;
          }
        } else if (ctx.child == 0) {
          return 0;
        }
      }
    }
    if (serving && (fds[1].revents & POLLIN) && !read_all(master, received)) {
      port_lost("reading from the pty", errno);
    } else if (serving && ctx.renew && (fds[1].revents & POLLHUP)) {
      port_lost(nullptr, 0);  // the host has let go: the next one gets a fresh port
    } else if (serving && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) &&
               !(fds[1].revents & (POLLIN | POLLOUT))) {
      std::cerr << "tambrixole-sim: the pty has gone away" << std::endl;
      serving = false;
    }
  }
}

}  // namespace sim
