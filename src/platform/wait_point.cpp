#include "wait_point.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "board.h"
#include "direct_call.h"
#include "events.h"

namespace pc {

namespace {

constexpr int max_lines = 2;  // COM1 and COM2
using clock = std::chrono::steady_clock;

void drain(int fd) {
  unsigned char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// Milliseconds to AT, rounded up so that AT has come when a poll of that
// long times out; never below 0.
int ms_until(clock::time_point at) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

// It runs for every write the line delivers, so it is kept short. The poll
// set is the caller's descriptors and the signal pipe, then one slot for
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
      if (w.timed) [[unlikely]] {
        at[i] = w.at;
        const int to_line = ms_until(w.at);
        if (ms < 0 || to_line < ms) ms = to_line;
        timed = true;
      }
    }
    seen = 0;
    if (poll_direct(all, count, ms) < 0) {
      seen = waited::failed;
      for (nfds_t i = 0; i != count; ++i) all[i].revents = 0;
    }
    for (std::size_t i = 0; i != n; ++i)
      if (all[i].revents) seen |= waited::fds;
    if (all[n].revents) [[unlikely]] {
      drain(signals);
      seen |= waited::signal;
    }
    const clock::time_point now = timed ? clock::now() : clock::time_point{};
    for (int i = 0; i != nlines; ++i) {
      const short revents = slots[i].revents;
      if (revents == 0 && !(timed && at[i] != clock::time_point{} && now >= at[i])) continue;
      const unsigned what = lines[i]->serve(revents);
      if (what & served::bytes) seen |= waited::received;
      if (what & served::back) seen |= waited::line_back;
    }
    // A look for a gone device that found nothing sleeps on, and so do
    // bytes that brought no work, for a wait that asked for that.
    if ((seen & ~waited::received) != 0 || timeout_ms == 0) break;
    if ((seen & waited::received) && (!until || until())) break;
    if (bounded && (timeout_ms = ms_until(deadline)) == 0) break;
  }
  for (std::size_t i = 0; i != n; ++i) fds[i].revents = all[i].revents;
  return seen;
}

}  // namespace pc
