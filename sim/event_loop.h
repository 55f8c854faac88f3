// The simulator's one thread: poll() on the pty master and the signal fd,
// with a timeout up to the next byte or data line the session has due, so an
// idle instrument costs nothing.
//
// Bytes the pty does not take at once wait, and while they wait nothing new
// is read or made (the instrument is held up as by flow control); nothing
// is lost. Without a child, SIGINT, SIGQUIT, SIGTERM or SIGHUP end the loop (status
// 0); with a child those are ignored and the loop ends with the child, whose
// exit status it returns. A failing pty is reported once on stderr; the loop
// then only waits for its end. With RENEW set, a hangup of the port (the last
// host has closed it) or a failing read or write calls RENEW instead, which
// makes a new port and returns its master (-1: it could not): the loop goes
// on there, the instrument's state as it was, the bytes still due on the old
// line dropped as a line nobody listens to drops them.
// A replay that diverges ends the loop with replay_diverged_status, after
// the child (sent SIGTERM, and SIGKILL 15 s later) has ended; the reason goes
// to stderr then, after whatever the child left on the terminal. A replay
// played out (every frame sent and received) gives the child 2 s to end by
// itself, then sends it SIGHUP as a line that hangs up would, and 2 s later
// another (a host without a keyboard takes the first as a request to stop in
// order, which nothing is left to answer); without a child the loop ends
// then (status 0), closing the port. A replay's end is said on stderr once
// the child has ended: finished, with the hang-up if there was one, or how
// many of its frames were played. "Played out" is also a host later than
// the log with its next frame by 3 s (replay.h; not with "G", which waits
// for a key at the prompt): a log whose run was stopped
// on request, replayed to a host that nobody asks to stop, goes on with the
// stop the SIGHUP asks for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

#include "log_file.h"
#include "session.h"
#include "signals.h"

namespace sim {

struct LoopContext {
  int master = -1;
  Peer* instrument = nullptr;  // the instrument, or a replay
  SignalWatch* signals = nullptr;
  LogFile* log = nullptr;      // optional
  pid_t child = 0;             // 0: serving alone
  std::function<int()> renew;  // empty: a port that goes away stays gone
  std::chrono::steady_clock::time_point start;
};

int run_event_loop(const LoopContext& ctx);

}  // namespace sim
