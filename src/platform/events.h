// Signals, the receive budget and the one exit owner.
//
//   install_signal_handlers()
//                    the signals that end a run (ending_signals(): HUP, INT,
//                    QUIT, TERM, USR1, USR2, ALRM, VTALRM, PROF, XCPU) only
//                    record the signal and write to a self-pipe
//                    (signal_fd()); SIGPIPE and SIGXFSZ are ignored, so the
//                    write that fails reports EPIPE or EFBIG where it
//                    happens. A crash (SEGV, BUS, FPE, ILL, ABRT) puts back
//                    what crash_restore_*() named, with async-signal-safe
//                    calls only, and ends with the default action.
//   check_signal()   called by the main thread at its wait points: runs the
//                    wait watch (set_wait_watch), then, when a signal is
//                    pending and the signal filter does not take it, runs
//                    the exit handler set with on_signal() once, then
//                    exit_now(128 + signal).
//   at_exit(fn)      cleanup actions, run once each in reverse order of
//                    registration by exit_now() and by normal exit.
//   exit_now(status) runs the actions, flushes stdout and stderr, then
//                    _exit(status): no static destructors, so threads that
//                    are still running do no harm.
//
// Order of giving things back: the actions run last-registered first, so the
// console registers its terminal restore when it is installed, and the serial
// line is registered after it, by whoever opens the line: on the way out the
// line is flushed and restored first, then the terminal.
//
// An action runs at most once, even when exit_now() is reached again from
// inside an action or from another thread (which waits for the first).
#pragma once

#include <termios.h>

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace pc {

// The receive budget, the way a tty driver throttles its sender. BUDGET()
// (wired by whoever knows the receive ring) says how many bytes a line may
// take from its device at a wait point: SIZE_MAX for no limit, 0 to take
// none. What is not taken stays in the kernel's queue until a later wait
// point, where the budget is asked again.
void set_receive_budget(std::size_t (*budget)());
std::size_t receive_budget();

void install_signal_handlers();
const std::vector<int>& ending_signals();
// A terminal or line to put back on a crash: FD's SAVED settings (nullptr
// forgets FD); BYTES are written to FD last (leave the alternate screen,
// show the cursor). At most four terminals and 64 bytes.
void crash_restore_termios(int fd, const termios* saved);
void crash_restore_output(int fd, std::string_view bytes);
// KEEP_RUNNING(signo) is asked on the main thread before a pending signal
// ends the run; true takes the signal (the next one is asked again).
void set_signal_filter(bool (*keep_running)(int signo));
// WATCH() runs on the main thread at every wait point (never nested); it may
// end the run with exit_now().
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
// A write to standard output failed with ERR: EPIPE (the reader has gone)
// ends the run as SIGPIPE would, at the next check_signal(); any other error
// is kept (the first one) for the end of the run.
void note_output_error(int err);
int output_error();  // 0 when none
int signal_fd();
int pending_signal();  // 0 when none
void on_signal(std::function<void(int signo)> handler);
void check_signal();
// DUE_MS() says in how many milliseconds a duty of the wait watch falls due
// (-1: none), so that a wait which would sleep longer (or without a bound)
// wakes for it: bounded_wait_ms(MS) is the shorter of MS (-1: no bound) and
// that, for the console's waits to sleep.
void set_wait_duty(int (*due_ms)());
int bounded_wait_ms(int ms);

void at_exit(std::function<void()> fn);
void run_exit_actions();
[[noreturn]] void exit_now(int status);

}  // namespace pc
