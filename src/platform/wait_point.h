// The program's wait point: the one place its thread sleeps, and the place
// where the serial line's interrupts are taken.
//
//   wait_point(fds, n, timeout_ms, until)
//       polls the caller's FDS (a negative descriptor is skipped) beside the
//       signal pipe (signal_fd()) and the device of every line attached to
//       the board, for at most TIMEOUT_MS (0: a look that does not sleep;
//       -1: no bound), then serves the lines: what a device has goes through
//       the board there, byte by byte as interrupts, before it returns (at
//       most what the receive budget allows; the rest stays in the kernel).
//       A line looking for its gone device is served at its time, so the
//       poll never sleeps past that, and a look that found nothing sleeps on
//       within TIMEOUT_MS: the wait comes back with nothing only when that
//       has run out. Sets the caller's revents; a signal pipe that spoke is
//       emptied. Returns what it saw (waited::).
//       With UNTIL, bytes end the wait only once UNTIL() holds after them
//       (the program has work: a whole line waits); bytes that bring none
//       sleep on, within TIMEOUT_MS. Anything else ends it as without.
//
// Only the program's thread calls it: the board and its lines are that
// thread's alone.
#pragma once

#include <poll.h>

#include <cstddef>

namespace pc {

namespace waited {
inline constexpr unsigned fds = 1;       // one of the caller's descriptors is ready
inline constexpr unsigned signal = 2;    // the signal pipe spoke
inline constexpr unsigned received = 4;  // bytes from a line went in
inline constexpr unsigned line_back = 8; // a line's device was taken again
inline constexpr unsigned failed = 16;   // the poll failed (EINTR): nothing is known
}  // namespace waited

// At most this many descriptors of the caller's.
inline constexpr std::size_t wait_point_max_fds = 4;

unsigned wait_point(pollfd* fds, std::size_t n, int timeout_ms, bool (*until)() = nullptr);

}  // namespace pc
