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
//       emptied. Returns what it saw (waited::fds, signal, line, back,
//       failed).
//       With UNTIL, bytes end the wait only once UNTIL() holds after them
//       (the program has work: a whole line waits); bytes that bring none
//       sleep on, within TIMEOUT_MS. Anything else ends it as without.
//   at_wait_point()
//       what the program does at each of its wait points once the wait is
//       over: runs the wait watch (set_wait_watch), which may run a whole
//       exchange with the instrument, then takes a pending signal
//       (take_pending_signal(), signals.h), which may end the run.
//   poll_ms(fds, n, timeout_ms)
//       the C library's ppoll for a time in milliseconds (-1: no bound).
//
// Only the program's thread calls these: the board and its lines are that
// thread's alone, and so are the hooks below.
#pragma once

#include <poll.h>

#include <cstddef>

namespace pc {

// What a wait saw, one set for every layer: wait_point() returns fds,
// signal, line, back and failed; a line's serve() (host_line.h) line and
// back; the console's waits keys, resize, line, signal and back.
namespace waited {
inline constexpr unsigned keys = 1;     // the console's keys are ready
inline constexpr unsigned resize = 2;   // a resize of the console's terminal was signalled
inline constexpr unsigned line = 4;     // bytes from a line went in
inline constexpr unsigned signal = 8;   // the signal pipe spoke
inline constexpr unsigned back = 16;    // a line's device was taken again
inline constexpr unsigned fds = 32;     // one of the caller's descriptors is ready
inline constexpr unsigned failed = 64;  // the poll failed (EINTR): nothing is known
inline constexpr unsigned all = keys | resize | line | signal | back;
}  // namespace waited

// At most this many descriptors of the caller's.
inline constexpr std::size_t wait_point_max_fds = 4;

unsigned wait_point(pollfd* fds, std::size_t n, int timeout_ms, bool (*until)() = nullptr);
void at_wait_point();
int poll_ms(pollfd* fds, nfds_t n, int timeout_ms);

// The receive budget, the way a tty driver throttles its sender. BUDGET()
// (wired by whoever knows the receive ring) says how many bytes a line may
// take from its device at a wait point: SIZE_MAX for no limit, 0 to take
// none. What is not taken stays in the kernel's queue until a later wait
// point, where the budget is asked again.
void set_receive_budget(std::size_t (*budget)());
std::size_t receive_budget();

// The watch runs at every wait point (never nested); it may end the run with
// exit_now().
void set_wait_watch(void (*watch)());
// Made inside the watch: until it goes, the wait points the watch reaches
// run the watch again (one that runs an exchange of its own and must still
// see its time-outs and keys there). The watch keeps out of itself what
// must not nest.
class WatchAgain {
 public:
  WatchAgain();
  ~WatchAgain();
  WatchAgain(const WatchAgain&) = delete;
  WatchAgain& operator=(const WatchAgain&) = delete;

 private:
  bool was_watching_;
};

// DUE_MS() says in how many milliseconds a duty of the wait watch falls due
// (-1: none), so that a wait which would sleep longer (or without a bound)
// wakes for it: bounded_wait_ms(MS) is the shorter of MS (-1: no bound) and
// that, for the console's waits to sleep.
void set_wait_duty(int (*due_ms)());
int bounded_wait_ms(int ms);

}  // namespace pc
