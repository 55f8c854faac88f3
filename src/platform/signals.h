// Signals: the ones that end a run, and what a crash puts back.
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
//   take_pending_signal()
//                    when a signal is pending and the signal filter does
//                    not take it: runs the handler set with on_signal()
//                    once, then exit_now(128 + signal). The wait point calls
//                    it (at_wait_point(), wait_point.h).
#pragma once

#include <termios.h>

#include <functional>
#include <string_view>
#include <vector>

namespace pc {

void install_signal_handlers();
const std::vector<int>& ending_signals();
// A terminal or line to put back on a crash: FD's SAVED settings (nullptr
// forgets FD); BYTES are written to FD last (leave the alternate screen,
// show the cursor). At most four terminals and 64 bytes.
void crash_restore_termios(int fd, const termios* saved);
void crash_restore_output(int fd, std::string_view bytes);
// KEEP_RUNNING(signo) is asked on the program's thread before a pending
// signal ends the run; true takes the signal (the next one is asked again).
void set_signal_filter(bool (*keep_running)(int signo));
int signal_fd();
int pending_signal();  // 0 when none
// Makes SIGNO pending as its handler would (the first one counts).
void note_signal(int signo);
void on_signal(std::function<void(int signo)> handler);
void take_pending_signal();

}  // namespace pc
