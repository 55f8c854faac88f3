/*
 * Turns the arguments into a running simulator: parses the options, picks the peer that answers
 * the host (a live Session, or a ReplaySession over a log read and checked first), then opens
 * port, link and log and passes them to the event loop. LoopContext holds plain pointers into this
 * function's frame, so what they point to must outlast run_event_loop. Failures end as one message
 * on stderr and a status: 2 for usage, replay log and link errors, 127 for a command that cannot
 * be started, 1 for the rest.
 */
#include "program.h"

#include <stdlib.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

#include "child.h"
#include "event_loop.h"
#include "log_file.h"
#include "options.h"
#include "pty.h"
#include "replay.h"
#include "session.h"
#include "signals.h"
#include "slave_link.h"
#include "text_file.h"

namespace sim {

namespace {

int complain(const std::string& message, int status) {
  std::cerr << "tambrixole-sim: " << message << std::endl;
  return status;
}

}  // namespace

int run_program(const std::vector<std::string>& args) {
  ProgramOptions opts;
  try {
    opts = parse_options(args);
  } catch (const UsageError& e) {
    return complain(e.what(), 2);
  }
  if (opts.help) {
    std::cout << help_text() << std::flush;
    return 0;
  }
  if (opts.version) {
    std::cout << version_text() << std::flush;
    return 0;
  }

  std::unique_ptr<Peer> instrument;
  std::string start_word = std::string("tambrixole-sim ") + TAMBRIXOLE_SIM_VERSION;
  int log_baud = opts.instrument.baud;
  if (!opts.replay_path.empty()) {
    const TextFile log = read_text_file(opts.replay_path, max_replay_bytes);
    if (log.too_big)
      return complain("--replay: '" + opts.replay_path + "' is " + log.error +
                          ", more than a replay takes; from a file of several runs, cut out the one to play "
                          "(from its \"start\" line to the next)",
                      2);
    if (!log.ok) return complain("--replay: cannot read '" + opts.replay_path + "': " + log.error, 2);
    try {
      auto script = make_replay_script(log.text, opts.replay_path);
      if (script.runs > 1)
        std::cerr << "tambrixole-sim: " << opts.replay_path << " holds " << script.runs
                  << " runs; replaying the last" << std::endl;
      instrument = std::make_unique<ReplaySession>(std::move(script), opts.instrument.baud, opts.speed);
    } catch (const ReplayError& e) {
      return complain(e.what(), 2);
    }
    start_word += " replay of " + opts.replay_path;
    // The log is told the pace the bytes really have: 9600 baud at speed 2 gives 19200.
    log_baud = static_cast<int>(opts.instrument.baud * opts.speed);
  } else {
    instrument = std::make_unique<Session>(opts.instrument);
  }

  try {
    LoopContext ctx;
    // The steady clock cannot jump when the system time is set; the wall clock is read right after
    // it, so that the log's start stands for the same moment.
    ctx.start = std::chrono::steady_clock::now();
    const auto start_unix =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    SignalWatch signals;
    // Under renew no slave fd is held here, since one would keep the master from ever seeing the
    // hangup.
    PtyPort port(!opts.renew);
    std::optional<SlaveLink> link;
    if (!opts.link_path.empty()) link.emplace(opts.link_path, port.slave_path());
    std::optional<LogFile> log;
    if (!opts.log_path.empty()) log.emplace(opts.log_path, log_baud, start_unix, start_word);

    ctx.master = port.master();
    ctx.instrument = instrument.get();
    ctx.signals = &signals;
    ctx.log = log ? &*log : nullptr;
    if (opts.renew) {
      // A real port starts afresh on the next open after its last close; a
      // pty lives on (with the exclusive mode a killed host left set) while
      // its master is open, so the next host gets a new one at the link.
      ctx.renew = [&]() -> int {
        try {
          // The new port and the link come first: if either throws, the old port is still in place
          // and -1 reports that there is no new one. The link must exist by now.
          PtyPort fresh(false);
          link->retarget(fresh.slave_path());
          port = std::move(fresh);
        } catch (const std::exception& e) {
          complain(e.what(), 1);
          return -1;
        }
        if (opts.command.empty()) std::cout << port.slave_path() << std::endl;
        return port.master();
      };
    }
    if (opts.command.empty()) {
      std::cout << port.slave_path() << std::endl;
    } else {
      ::setenv("TAMBRIXOLE_COM1", port.slave_path().c_str(), 1);
      // Spawned after the variable is set, since a child inherits the environment as it is at that
      // moment.
      ctx.child = spawn_command(opts.command);
    }
    return run_event_loop(ctx);
  } catch (const LinkError& e) {
    return complain(e.what(), 2);
  } catch (const SpawnError& e) {
    return complain(e.what(), 127);
  } catch (const std::exception& e) {
    return complain(e.what(), 1);
  }
}

}  // namespace sim
