// Entry point: the command line, the COM1 device, the record file and the
// listening socket, and the exit paths around DEMO. Everything that can fail
// is opened before anything is drawn or sent, so a missing or busy port, a
// refused record file or a port in use is one line on stderr and exit 1.
// Ctrl-C, SIGTERM, SIGHUP and the other ending signals end the run at once:
// the port is closed as CLOSESER does, the tty's settings and the terminal
// are restored, and the exit status is 128 + the signal number. The run
// watch (below) ends it early for --timeout, for an ESC while a command goes
// unanswered, and does the orderly stop on a signal with --headless. The
// last exit action says how the run ended and picks the exit status.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "config.h"
#include "console.h"
#include "demo.h"
#include "exit.h"
#include "signals.h"
#include "wait_point.h"
#include "frame_log.h"
#include "hints.h"
#include "options.h"
#include "outcome.h"
#include "readings.h"
#include "recorder.h"
#include "reopen_check.h"
#include "ser.h"
#include "service.h"
#include "module.h"
#include "journal.h"
#include "take_up.h"
#include "title.h"
#include "tty_line.h"

namespace {

using enum service::Priority;

// A start refused for what a restart does not mend: the record file or frame
// log (a folder missing, the file refused) or the listening port (in use).
// A device that cannot be opened is 1: it may come (an adapter plugged in
// late, an instrument switched on after the host).
constexpr int START_REFUSED = 7;

// A record file or frame log that cannot be opened; under our unit, a
// refusal by its sandbox says so (hints.h).
std::string refusal_text(const record::OpenError& e) {
  SandboxRefusal r{e.head(), e.path(), e.error(), "", "", {"/tmp", "/var/tmp"}};
  if (std::getenv("INVOCATION_ID")) {
    std::ifstream cgroup("/proc/self/cgroup");
    r.unit = service_unit(std::string(std::istreambuf_iterator<char>(cgroup), {}));
  }
  if (r.unit.empty()) return e.what();
  if (const char* dirs = std::getenv("STATE_DIRECTORY")) {
    std::string list(dirs);
    for (std::size_t at = 0; at <= list.size();) {
      const auto colon = std::min(list.find(':', at), list.size());
      r.writable.insert(r.writable.begin(), list.substr(at, colon - at));
      at = colon + 1;
    }
  }
  if (char cwd[4096]; ::getcwd(cwd, sizeof cwd)) r.cwd = cwd;
  const std::string text = sandbox_refusal(r);
  return text.empty() ? e.what() : text;
}

// A note of the record or the frame log, as it happens.
void say_note(record::NoteKind kind, const std::string& note) {
  service::say(kind == record::NoteKind::fault ? warning : notice, note);
}

// Slots of the receive ring the line leaves free: it takes no more than the
// room less these, and nothing while a whole line waits and no more room is
// left.
constexpr std::size_t THROTTLEROOM = 64;

// The line's budget at each wait point (pc::set_receive_budget): while the
// program reads lines (every phase but the prompt) the line takes at most the
// ring's room less the margin, so a burst stays in the kernel instead of
// overflowing the ring, and while a whole line waits and the room is gone it
// takes nothing until the program has read. Without a whole line waiting the
// margin goes too, and with no room at all there is no limit: the program has
// nothing to read that would make room, and a line end must always be able
// to arrive (the full ring drops, and counts the line ends it drops). At the
// prompt nobody reads: what comes then is kept only as far as the ring keeps
// it.
std::size_t RECEIVEBUDGET() {
  if (!SEROPEN || readings::current_phase() == readings::Phase::prompt) return SIZE_MAX;
  const std::size_t ROOM = (SERINBUF.OUT - SERINBUF.INN - 1) & BUFTOP;
  if (ROOM > THROTTLEROOM) return ROOM - THROTTLEROOM;
  if (INLINCNT > 0) return 0;
  return ROOM > 0 ? ROOM : SIZE_MAX;
}

// What the exit path needs to know, set on the main thread.
Outcome g_outcome;
bool g_end_set = false;              // END() chose the outcome
std::int64_t g_timeout_ns = 0;       // 0: retry for ever
std::int64_t g_stop_bound_ns = 0;    // headless: the orderly stop's bound
std::int64_t g_stop_asked_ns = -1;   // headless: when the signal asked for it
bool g_second_esc = false;           // stopping: ESC pressed again
bool g_end_before_acquisition = false;  // headless: a signal before anything started
bool g_stop_in_check = false;        // headless: a signal while a reopen was checked
std::vector<std::string> g_kept_lines;  // for stderr once the screen is given back
bool g_titled = false;               // a terminal run: the title says what the run waits for
TitleFacts g_title;

// Ends the run now: the port given back (as on a signal), exit status and
// message from the outcome. A stop asked for while the instrument behind a
// reopened port is checked is no unanswered command: nothing hints at the
// cable then.
[[noreturn]] void END(readings::Phase why, std::string text, bool command_unanswered = true) {
  g_outcome.end = why;
  g_outcome.no_answer = std::move(text);
  g_end_set = true;
  if (const auto& cmd = readings::pending_command(); cmd && command_unanswered)
    g_outcome.unanswered = cmd->payload;
  readings::note_phase(why);
  CLOSESER(COMMPORT);
  pc::exit_now(0);  // the last exit action picks the status
}

// The terminal's title, brought up to date (it is sent only when it changes).
void SHOWTITLE() {
  const auto& cmd = readings::pending_command();
  g_title.phase = readings::current_phase();
  g_title.unanswered.reset();
  g_title.waited_ns = 0;
  if (cmd) {
    g_title.unanswered = cmd->payload;
    g_title.waited_ns = readings::elapsed_now_ns() - cmd->since_ns;
  }
  console::current().set_title(run_title(g_title));
}

// Runs at every wait point of the main thread.
void WATCH() {
  using readings::Phase;
  service::at_wait();
  if (g_titled) SHOWTITLE();
  if (g_end_before_acquisition) {
    CLOSESER(COMMPORT);
    pc::exit_now(0);  // the last exit action picks the status
  }
  if (phase_is_end(readings::current_phase())) return;
  if (take_up::running()) {
    // Not known to be the instrument that was started: nothing is sent to
    // stop it, a stop request ends the run here.
    const std::string waiting = REOPENCHECKING() ? REOPENWAITING() : take_up::waiting_text();
    while (const auto key = console::current().take_pressed_key()) {
      if (*key == 0x1B) END(Phase::no_answer, "ESC while " + waiting, false);
    }
    if (g_stop_in_check) END(Phase::no_answer, "stop requested while " + waiting, false);
    if (g_timeout_ns > 0 && readings::elapsed_now_ns() - take_up::since_ns() >= g_timeout_ns)
      END(Phase::no_answer, "not taken up again within " + std::to_string(g_timeout_ns / 1'000'000'000) + " s (" +
                                waiting + ")",
          false);
  } else {
    CHECKREOPEN();     // may run the check, whose own waits come back here
    take_up::at_wait();  // likewise, after a silence
  }
  const Phase phase = readings::current_phase();
  if (phase == Phase::acquiring) g_outcome.acquired = true;
  if (phase_is_end(phase)) return;
  const auto& cmd = readings::pending_command();
  const bool before_acquisition = phase < Phase::prompt;
  // Keys a person pressed: before acquisition nobody asks for them (they
  // are thrown away at the prompt); during the stop a second ESC gives up.
  if (before_acquisition || phase == Phase::stopping) {
    while (const auto key = console::current().take_pressed_key()) {
      if (*key != 0x1B) continue;
      if (before_acquisition && cmd) {
        END(Phase::no_answer, "ESC while waiting for the answer to " + command_text(cmd->payload));
      }
      if (phase == Phase::stopping) g_second_esc = true;
    }
  }
  if (!cmd) return;
  const std::int64_t now = readings::elapsed_now_ns();
  const std::int64_t waited = now - cmd->since_ns;
  // A second ESC abandons the stop once the stop has gone unanswered a while
  // (a double press while the instrument answers at once stops it in order).
  if (phase == Phase::stopping && g_second_esc && waited >= 1'000'000'000) {
    END(Phase::stop_abandoned, "");
  }
  if (phase == Phase::stopping && g_stop_asked_ns >= 0) {
    if (now - g_stop_asked_ns >= g_stop_bound_ns)
      END(Phase::no_answer, "no answer to " + command_text(cmd->payload) + " within " +
                                std::to_string(g_stop_bound_ns / 1'000'000'000) + " s of the stop request");
    return;
  }
  if (g_timeout_ns > 0 && waited >= g_timeout_ns) {
    END(Phase::no_answer, "no answer to " + command_text(cmd->payload) + " after " +
                              std::to_string(g_timeout_ns / 1'000'000'000) + " s");
  }
}

// --headless: the first SIGTERM, SIGINT or SIGHUP asks for the orderly stop.
bool HEADLESSSIGNAL(int signo) {
  using readings::Phase;
  if (signo != SIGTERM && signo != SIGINT && signo != SIGHUP) return false;
  if (g_outcome.stopped_by_signal) return false;  // the second one ends it at once
  g_outcome.stopped_by_signal = true;
  if (take_up::running()) {
    g_stop_in_check = true;  // the watch ends the run at the next wait point
    return true;
  }
  const Phase phase = readings::current_phase();
  if (phase < Phase::prompt) {
    // Nothing was started: there is nothing to stop. The run ends at the
    // next wait point ("ended on request before acquisition"), once the
    // signal has been taken.
    g_end_before_acquisition = true;
    return true;
  }
  g_stop_asked_ns = readings::elapsed_now_ns();
  console::current().request_stop();
  return true;
}

// The last exit action: the lines on stderr, then the status.
void FINISH() {
  std::fflush(stdout);
  if (std::ferror(stdout)) pc::note_output_error(errno != 0 ? errno : EIO);
  const readings::State state = readings::snapshot();
  if (!g_end_set) g_outcome.end = state.phase;
  if (const int signo = pc::pending_signal(); signo != 0) g_outcome.signal = signo;
  for (const std::string& kept : g_kept_lines) service::say(warning, kept);
  const int out_err = pc::output_error();
  if (out_err != 0) {
    g_outcome.output_lost = true;
    service::say(warning, std::string("standard output: ") + std::strerror(out_err) + "; lines were lost");
  }
  if (g_outcome.end == readings::Phase::self_test_failed)
    service::say(err, ending_text(g_outcome, state));
  else if (g_outcome.end == readings::Phase::no_answer)
    service::say(err, ending_text(g_outcome, state) + contact_fix(g_outcome));
  // The summary goes where the run's messages go: the journal, or stderr
  // (below the last screen in a terminal run, and with stdout a file too).
  const std::string summary = summary_line(g_outcome, state);
  if (!service::finish(exit_status(g_outcome), summary)) service::say(info, summary);
  pc::exit_now(exit_status(g_outcome));
}

void print_help() {
  std::printf(
      "tambrixole-demo %s: host program for the TAMBRIXOLE instrument.\n"
      "\n"
      "Makes contact with the instrument on COM1 (9600 baud, 8N1), switches it to\n"
      "data mode, shows its self-tests and setup record, and after a key press\n"
      "shows one row per reading (channel, kelvin, hertz) until ESC.\n"
      "\n"
      "%s\n"
      "\n"
      "Options:\n"
      "  -d, --device PATH      COM1's serial device (overrides TAMBRIXOLE_COM1)\n"
      "  --record FILE          append every reading to the CSV file FILE; strftime\n"
      "                         conversions (%%Y%%m%%d) start a new file when the\n"
      "                         name changes\n"
      "  --log FILE             write every frame sent and every line received, with\n"
      "                         its time and the check's verdict, to the frame log\n"
      "                         FILE (strftime conversions as for --record)\n"
      "  --listen [ADDR:]PORT   serve /metrics and a live page over HTTP\n"
      "                         (ADDR defaults to 127.0.0.1)\n"
      "  --timeout SECONDS      end the run when a command is still unanswered\n"
      "                         after SECONDS of retries, or the instrument is not\n"
      "                         taken up again within SECONDS (default: for ever)\n"
      "  --silence SECONDS      no data line for SECONDS while acquiring: say so and\n"
      "                         take the instrument up again (default 10; 0: never)\n"
      "  --headless             no keyboard (a service): the prompt passes at once;\n"
      "                         SIGTERM, SIGINT or SIGHUP stop the instrument in\n"
      "                         order (bounded by --timeout, 10 s by default)\n"
      "  --rows                 with standard output the journal: a line per\n"
      "                         reading too (by default only the run's messages)\n"
      "  --config FILE          options from FILE, one KEY = VALUE a line (KEY a\n"
      "                         long option); those on the command line win\n"
      "  -h, --help             this text\n"
      "  -V, --version          the version\n"
      "\n"
      "Keys:\n"
      "  any key   at the prompt: start acquisition\n"
      "  ESC       stop: the instrument is told to stop, the port is released;\n"
      "            before acquisition, while a command goes unanswered: give up\n"
      "            (exit 5); again while the stop goes unanswered: abandon it (6)\n"
      "  Ctrl-C    end at once (the instrument is not told to stop)\n"
      "  Ctrl-Z    stop the program, the terminal given back; fg goes on\n"
      "\n"
      "Environment:\n"
      "  TAMBRIXOLE_COM1   serial device for COM1 (default /dev/ttyS0)\n"
      "  TAMBRIXOLE_COM2   serial device for COM2 (default /dev/ttyS1)\n"
      "\n"
      "Exit status (when several apply, the first of these):\n"
      "  128+N  ended by signal N (141: standard output was closed)\n"
      "  6      stop abandoned: a second ESC while the stop went unanswered\n"
      "  5      the instrument did not answer (--timeout, or ESC before acquisition)\n"
      "  4      a self-test failed\n"
      "  3      output lost: rows that did not reach the record file, lines that\n"
      "         did not reach the frame log, or a failed write to standard output\n"
      "  0      normal end\n"
      "Before anything runs:\n"
      "  1      could not start: the device (it may come: a restart can help)\n"
      "  2      bad command line or config file\n"
      "  7      could not start: the record or log file or the listening port\n"
      "         (a restart does not help)\n",
      TAMBRIXOLE_VERSION, USAGE);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_command_line(argc, argv);
  if (!options.ok) {
    service::say(err, bad_command_line(options.error));
    return 2;
  }
  if (options.help) {
    print_help();
    return 0;
  }
  if (options.version) {
    std::printf("tambrixole-demo %s\n", TAMBRIXOLE_VERSION);
    return 0;
  }
  if (options.listen && !monitor::monitor_built) {
    service::say(err,
                 "--listen: this program was built without the HTTP monitor; "
                 "build it with -DTAMBRIXOLE_MONITOR=ON to use --listen");
    return 2;
  }

  pc::install_signal_handlers();
  const auto to_ns = [](double seconds) { return static_cast<std::int64_t>(seconds * 1e9); };
  g_timeout_ns = options.timeout_s ? to_ns(*options.timeout_s) : 0;
  g_stop_bound_ns = options.timeout_s ? g_timeout_ns : to_ns(10);
  const std::string device = options.device ? *options.device : pc::com_device(COMMPORT);
  std::unique_ptr<pc::TtyLine> line;
  try {
    line = pc::TtyLine::open(device, COMMPORT);
  } catch (const pc::LineError& e) {
    service::say(err, open_failure_text(e, device, options.device.has_value()));
    return 1;
  }
  g_outcome.device = device;

  std::unique_ptr<record::Recorder> recorder;
  if (options.record) {
    for (const auto& w : record::pattern_warnings(*options.record))
      service::say(warning, "warning: --record: " + w);
    record::Tuning tuning;
    // Where stderr is not the screen (a file, the journal), what happens to
    // the file is said when it happens; on a terminal it waits for the summary.
    if (::isatty(STDERR_FILENO) != 1)
      tuning.report = say_note;
    try {
      recorder = record::Recorder::open(*options.record, tuning);
    } catch (const record::OpenError& e) {
      service::say(err, refusal_text(e));
      return START_REFUSED;
    }
  }
  if (recorder) g_outcome.record_file = *options.record;
  std::unique_ptr<framelog::FrameLog> framelog;
  if (options.log) {
    for (const auto& w : record::pattern_warnings(*options.log))
      service::say(warning, "warning: --log: " + w);
    framelog::LogOptions log_options;
    log_options.version = TAMBRIXOLE_VERSION;
    if (::isatty(STDERR_FILENO) != 1)
      log_options.writer.report = say_note;
    try {
      framelog = framelog::FrameLog::open(*options.log, log_options);
    } catch (const record::OpenError& e) {
      service::say(err, refusal_text(e));
      return START_REFUSED;
    }
  }
  std::unique_ptr<monitor::Monitor> server;
  if (options.listen) {
    std::string error;
    server = monitor::load_monitor(monitor::module_dir, options.listen->host, options.listen->port, error);
    if (!server) {
      service::say(err, error);
      return START_REFUSED;
    }
    service::say(info, "listening on http://" + server->bound() + "/");
    g_outcome.listen_url = "http://" + server->bound() + "/";
  }

  readings::set_dropped_probe([] { return SERDROPPED.load(std::memory_order_relaxed); });

  // Exit actions run in reverse order of registration: the serial line is
  // given back first, then the terminal, then the record file is flushed
  // (bounded) and its summary goes to stderr, and last the run's own lines,
  // below the shell's prompt line rather than into the alternate screen,
  // and the exit status.
  const bool terminal_run = ::isatty(STDOUT_FILENO) == 1;
  pc::at_exit([] { FINISH(); });
  record::Recorder* rec = recorder.get();
  if (rec) {
    readings::add_sink(rec);
    readings::set_recorder_probe([rec] { return rec->counters(); });
    pc::at_exit([rec] {
      const record::Summary s = rec->finish(std::chrono::seconds(3));
      const bool lost = s.rows_lost > 0 || !s.finished;
      service::say(lost ? warning : info, record::summary_line(s));
      if (lost) g_outcome.output_lost = true;
      g_outcome.rows_recorded = s.rows_written;
      g_outcome.rows_lost = s.rows_lost;
    });
  }

  // The frame log is finished after the line is given back (no byte can
  // come any more), before the record's summary and the run's own lines.
  if (framelog::FrameLog* log = framelog.get()) {
    pc::at_exit([log] {
      const record::Summary s = log->finish(std::chrono::seconds(3));
      const bool lost = s.rows_lost > 0 || !s.finished;
      service::say(lost ? warning : info, framelog::summary_line(s));
      if (lost) g_outcome.output_lost = true;
    });
    log->install();
  }

  // A whole line waiting is work for the main program: a key check does not
  // sleep then, and only then do received bytes wake it.
  static constexpr auto LINEWAITING = [] { return INLINCNT > 0; };
  service::start({TAMBRIXOLE_VERSION, device, options.record.value_or(""),
                  server ? "http://" + server->bound() + "/" : "", options.rows});
  console::install_default();
  if (options.headless) {
    console::current().set_headless(true);
    pc::set_signal_filter(HEADLESSSIGNAL);
  }
  g_titled = terminal_run && !options.headless;
  g_title.device = device;
  g_title.url = g_outcome.listen_url;
  g_title.keyboard = !options.headless;
  pc::set_wait_watch(WATCH);
  console::set_idle_probe(LINEWAITING);
  pc::set_receive_budget(RECEIVEBUDGET);
  pc::TtyLine* raw = line.get();
  raw->set_reopen_hook(REOPENHOOK);
  // A line on stderr while the screen is drawn on the same terminal would
  // land in the middle of it: it waits for the end there.
  const bool keep_for_end = terminal_run && ::isatty(STDERR_FILENO) == 1;
  const auto report = [keep_for_end, device](service::Priority priority, const std::string& text) {
    const std::string line = device + ": " + text;
    if (keep_for_end)
      g_kept_lines.push_back(line);
    else
      service::say(priority, line);
  };
  SETREOPENLINE({[raw] { return raw->reopens(); }, [raw](std::uint64_t n) { raw->refuse(n); },
                 [report](const std::string& text) { report(service::Priority::warning, text); }});
  take_up::set_line({[report](bool warning, const std::string& text) {
                       report(warning ? service::Priority::warning : service::Priority::notice, text);
                     },
                     [](readings::Phase why) { END(why, "", false); }, [raw] { return raw->reopens(); }});
  take_up::set_silence(to_ns(options.silence_s.value_or(10)));
  // The silence falls due at a wait as the service's duties do.
  pc::set_wait_duty([] {
    const int a = service::wait_due_ms(), b = take_up::due_ms();
    return a < 0 ? b : b < 0 ? a : std::min(a, b);
  });
  // Until the setup record is in, no data line is this instrument's: what
  // the port kept from an earlier run is counted, not shown.
  readings::hold_until_setup();
  pc::board().attach_line(COMMPORT, raw);
  pc::at_exit([raw] {
    pc::board().detach_line(COMMPORT, raw);
    raw->release();
  });
  pc::on_signal([](int) {
    readings::note_phase(readings::Phase::signal);
    CLOSESER(COMMPORT);
  });

  DEMO();

  // The last action (FINISH) ends the process with the run's status: _exit,
  // as the HTTP and recorder threads may still be running.
  pc::exit_now(0);
}
