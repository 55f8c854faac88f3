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

void drain(int fd) {
  unsigned char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

unsigned wait_point(pollfd* fds, std::size_t n, int timeout_ms) {
  n = std::min(n, wait_point_max_fds);
  pollfd all[wait_point_max_fds + 1 + max_lines];
  std::size_t k = 0;
  for (; k < n; ++k) all[k] = {fds[k].fd, fds[k].events, 0};
  const std::size_t signal_at = k;
  all[k++] = {signal_fd(), POLLIN, 0};

  struct Served {
    HostLine* line;
    WaitRequest request;
    std::size_t at;  // its slot in all, or none
  } lines[max_lines];
  int nlines = 0;
  bool timed = false;
  std::chrono::steady_clock::time_point soonest{};
  for (int com = 1; com <= 2; ++com) {
    HostLine* const line = board().line(com);
    if (line == nullptr) continue;
    const WaitRequest r = line->wait_request();
    if (r.fd < 0 && !r.timed) continue;
    Served& s = lines[nlines++];
    s = {line, r, r.fd >= 0 ? k : SIZE_MAX};
    if (r.fd >= 0) all[k++] = {r.fd, r.events, 0};
    if (r.timed && (!timed || r.at < soonest)) {
      timed = true;
      soonest = r.at;
    }
  }

  int ms = timeout_ms;
  if (timed) {
    // Rounded up, so the line's time has come when the poll times out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        soonest - std::chrono::steady_clock::now()).count();
    const int bound = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    if (ms < 0 || bound < ms) ms = bound;
  }
  const int r = poll_direct(all, k, ms);

  unsigned seen = r < 0 ? waited::failed : 0;
  for (std::size_t i = 0; i < n; ++i) {
    fds[i].revents = all[i].revents;
    if (all[i].revents) seen |= waited::fds;
  }
  if (all[signal_at].revents) {
    drain(all[signal_at].fd);
    seen |= waited::signal;
  }
  const auto now = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  for (int i = 0; i < nlines; ++i) {
    const Served& s = lines[i];
    const short revents = s.at != SIZE_MAX ? all[s.at].revents : 0;
    if (revents == 0 && !(s.request.timed && now >= s.request.at)) continue;
    const unsigned what = s.line->serve(revents);
    if (what & served::bytes) seen |= waited::received;
    if (what & served::back) seen |= waited::line_back;
  }
  return seen;
}

}  // namespace pc
