#include "wait_point.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "board.h"
#include "eintr.h"
#include "exit.h"
#include "signals.h"

namespace pc {

namespace {

constexpr int max_lines = 2;  // COM1 and COM2
using clock = std::chrono::steady_clock;

void drain(int fd) {
  unsigned char buf[64];
  while (retry_eintr([&] { return ::read(fd, buf, sizeof buf); }) > 0) {
  }
}

// Milliseconds to AT, rounded up so that AT has come when a poll of that
// long times out; never below 0.
int ms_until(clock::time_point at) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

// The poll set is the caller's descriptors and the signal pipe, then one slot for
// each line attached to the board, whose request (its budget, its
// descriptor, its time) is asked again before every poll.
unsigned wait_point(pollfd* fds, std::size_t n, int timeout_ms, bool (*until)()) {
  n = std::min(n, wait_point_max_fds);
  pollfd all[wait_point_max_fds + 1 + max_lines];
  for (std::size_t i = 0; i != n; ++i) all[i] = fds[i];
  static const int signals = signal_fd();
  all[n] = {signals, POLLIN, 0};
  pollfd* const slots = all + n + 1;
  HostLine* lines[max_lines];
  int nlines = 0;
  Board& b = board();
  for (int com = 1; com <= 2; ++com)
    if (HostLine* const line = b.line(com)) lines[nlines++] = line;
  const nfds_t count = n + 1 + static_cast<nfds_t>(nlines);

  const bool bounded = timeout_ms > 0;
  const clock::time_point deadline =
      bounded ? clock::now() + std::chrono::milliseconds(timeout_ms) : clock::time_point{};
  clock::time_point at[max_lines];  // a line's time; the epoch for none
  unsigned seen;
  for (;;) {
    int ms = timeout_ms;
    bool timed = false;
    for (int i = 0; i != nlines; ++i) {
      const WaitRequest w = lines[i]->wait_request();
      slots[i] = {w.fd, w.events, 0};
      at[i] = clock::time_point{};
      if (w.timed) {
        at[i] = w.at;
        const int to_line = ms_until(w.at);
        if (ms < 0 || to_line < ms) ms = to_line;
        timed = true;
      }
    }
    seen = 0;
    if (poll_ms(all, count, ms) < 0) {
      seen = waited::failed;
      for (nfds_t i = 0; i != count; ++i) all[i].revents = 0;
    }
    for (std::size_t i = 0; i != n; ++i)
      if (all[i].revents) seen |= waited::fds;
    if (all[n].revents) {
      drain(signals);
      seen |= waited::signal;
    }
    const clock::time_point now = timed ? clock::now() : clock::time_point{};
    for (int i = 0; i != nlines; ++i) {
      const short revents = slots[i].revents;
      if (revents == 0 && !(timed && at[i] != clock::time_point{} && now >= at[i])) continue;
      const unsigned what = lines[i]->serve(revents);
      seen |= what & (waited::line | waited::back);
    }
    // A look for a gone device that found nothing sleeps on, and so do
    // bytes that brought no work, for a wait that asked for that.
    if ((seen & ~waited::line) != 0 || timeout_ms == 0) break;
    if ((seen & waited::line) && (!until || until())) break;
    if (bounded && (timeout_ms = ms_until(deadline)) == 0) break;
  }
  for (std::size_t i = 0; i != n; ++i) fds[i].revents = all[i].revents;
  return seen;
}

int poll_ms(pollfd* fds, nfds_t n, int timeout_ms) {
  if (timeout_ms < 0) return ::ppoll(fds, n, nullptr, nullptr);
  const timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
  return ::ppoll(fds, n, &ts, nullptr);
}

namespace {
// The program's thread's, like the wait point itself.
std::size_t (*g_receive_budget)() = nullptr;
void (*g_wait_watch)() = nullptr;
int (*g_wait_duty)() = nullptr;
bool g_watching = false;  // the watch runs: a wait point inside it does not run it again
}  // namespace

void set_receive_budget(std::size_t (*budget)()) { g_receive_budget = budget; }

std::size_t receive_budget() { return g_receive_budget ? g_receive_budget() : SIZE_MAX; }

void set_wait_watch(void (*watch)()) { g_wait_watch = watch; }

WatchAgain::WatchAgain() : was_watching_(g_watching) { g_watching = false; }
WatchAgain::~WatchAgain() { g_watching = was_watching_; }

void at_wait_point() {
  if (g_wait_watch && !exiting() && !g_watching) {
    g_watching = true;
    g_wait_watch();
    g_watching = false;
  }
  take_pending_signal();
}

void set_wait_duty(int (*due_ms)()) { g_wait_duty = due_ms; }

int bounded_wait_ms(int ms) {
  const int due = g_wait_duty ? std::max(g_wait_duty(), -1) : -1;
  if (due < 0) return ms;
  return ms < 0 ? due : std::min(ms, due);
}

}  // namespace pc
