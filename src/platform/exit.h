// The one exit owner, and the output error kept for the end of the run.
//
//   at_exit(fn)      cleanup actions, run once each in reverse order of
//                    registration by exit_now() and by normal exit.
//   exit_now(status) runs the actions, flushes stdout and stderr, then
//                    _exit(status): no static destructors, so threads that
//                    are still running do no harm.
//   exiting()        exit_now() or a signal's exit has begun
//
// Order of giving things back: the actions run last-registered first, so the
// console registers its terminal restore when it is installed, and the serial
// line is registered after it, by whoever opens the line: on the way out the
// line is flushed and restored first, then the terminal.
//
// An action runs at most once, even when exit_now() is reached again from
// inside an action or from another thread (which waits for the first).
#pragma once

#include <functional>

namespace pc {

void at_exit(std::function<void()> fn);
void run_exit_actions();
[[noreturn]] void exit_now(int status);
bool exiting();
// Marks the exit begun; false when it had begun already.
bool begin_exit();

// A write to standard output failed with ERR: EPIPE (the reader has gone)
// ends the run as SIGPIPE would, at the next wait point; any other error is
// kept (the first one) for the end of the run.
void note_output_error(int err);
int output_error();  // 0 when none

}  // namespace pc
