// Entry point: the command line, the COM1 device, the record file and the
// listening socket, and the exit paths around DEMO. Everything that can fail
// is opened before anything is drawn or sent, so a missing or busy port, a
// refused record file or a port in use is one line on stderr and exit 1.
// Ctrl-C, SIGTERM, SIGHUP and the other ending signals end the run at once:
// the port is closed as CLOSESER does, the tty's settings and the terminal
// are restored, and the exit status is 128 + the signal number. The run
// watch (below) and the headless signal filter carry out the stop policy
// (stop_policy.h): --timeout, ESC while a command goes unanswered, the
// orderly stop on a signal with --headless. The last exit action says how
// the run ended and picks the exit status.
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
#include "crt.h"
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
#include "stop_policy.h"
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
constexpr int start_refused = 7;

// A record file or frame log that cannot be opened; under our unit, a
// refusal by its sandbox says so (hints.h).
std::string refusal_text(const linefile::OpenError& e) {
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
void say_note(linefile::NoteKind kind, const std::string& note) {
  service::say(kind == linefile::NoteKind::fault ? warning : notice, note);
}

// Slots of the receive ring the line leaves free: it takes no more than the
// room less these, and nothing while a whole line waits and no more room is
// left.
constexpr std::size_t throttle_room = 64;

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
std::size_t receive_budget() {
  if (!SEROPEN || readings::current_phase() == readings::Phase::prompt) return SIZE_MAX;
  const std::size_t room = (SERINBUF.OUT - SERINBUF.INN - 1) & BUFTOP;
  if (room > throttle_room) return room - throttle_room;
  if (INLINCNT > 0) return 0;
  return room > 0 ? room : SIZE_MAX;
}

// What the exit path needs to know, set on the program's thread.
struct Run {
  Outcome outcome;
  bool end_set = false;                 // end_run() chose the outcome
  std::vector<std::string> kept_lines;  // for stderr once the screen is given back
  bool titled = false;                  // a terminal run: the title says what the run waits for
  TitleFacts title;
};
Run run;
stop::Policy stop_policy;

// Ends the run now: the port given back (as on a signal), exit status and
// message from the outcome. A stop asked for while the instrument behind a
// reopened port is checked is no unanswered command: nothing hints at the
// cable then.
[[noreturn]] void end_run(readings::Phase why, std::string text, bool command_unanswered = true) {
  run.outcome.end = why;
  run.outcome.no_answer = std::move(text);
  run.end_set = true;
  if (const auto& cmd = readings::pending_command(); cmd && command_unanswered)
    run.outcome.unanswered = cmd->payload;
  readings::note_phase(why);
  CLOSESER(COMMPORT);
  pc::exit_now(0);  // the last exit action picks the status
}

// The terminal's title, brought up to date (it is sent only when it changes).
void show_title() {
  const auto& cmd = readings::pending_command();
  run.title.phase = readings::current_phase();
  run.title.unanswered.reset();
  run.title.waited_ns = 0;
  if (cmd) {
    run.title.unanswered = cmd->payload;
    run.title.waited_ns = readings::elapsed_now_ns() - cmd->since_ns;
  }
  console::current().set_title(run_title(run.title));
}

std::string seconds_text(std::int64_t ns) { return std::to_string(ns / 1'000'000'000) + " s"; }

// Runs at every wait point of the program's thread: what falls due by the
// stop policy.
void run_watch() {
  using readings::Phase;
  service::at_wait();
  if (run.titled) show_title();
  if (stop_policy.due_at_wait() == stop::Due::end_before_acquisition) {
    CLOSESER(COMMPORT);
    pc::exit_now(0);  // the last exit action picks the status
  }
  if (phase_is_end(readings::current_phase())) return;
  if (take_up::running()) {
    // Not known to be the instrument that was started: nothing is sent to
    // stop it, a stop request ends the run here.
    const std::string waiting = reopen::checking() ? reopen::waiting_text() : take_up::waiting_text();
    while (const auto key = console::current().take_pressed_key()) {
      if (*key == KEY_ESC && stop_policy.on_esc(stop::Phase::checking) == stop::Action::give_up)
        end_run(Phase::no_answer, "ESC while " + waiting, false);
    }
    switch (stop_policy.due_in_check(take_up::since_ns(), readings::elapsed_now_ns())) {
      case stop::Due::stop_request_in_check: end_run(Phase::no_answer, "stop requested while " + waiting, false);
      case stop::Due::check_timeout:
        end_run(Phase::no_answer,
                "not taken up again within " + seconds_text(stop_policy.timeout_ns()) + " (" + waiting + ")",
                false);
      default: break;
    }
  } else {
    reopen::check();     // may run the check, whose own waits come back here
    take_up::at_wait();  // likewise, after a silence
  }
  const Phase phase = readings::current_phase();
  if (phase == Phase::acquiring) run.outcome.acquired = true;
  const auto row = stop::phase_of(phase, false);
  if (!row) return;
  const auto& cmd = readings::pending_command();
  // Keys a person pressed, where the watch acts on them: before acquisition
  // nobody asks for them (they are thrown away at the prompt); during the
  // stop a second ESC gives up.
  if (stop::watch_takes_keys(*row)) {
    while (const auto key = console::current().take_pressed_key()) {
      if (*key != KEY_ESC) continue;
      if (stop_policy.on_esc(*row) == stop::Action::give_up && cmd)
        end_run(Phase::no_answer, "ESC while waiting for the answer to " + command_text(cmd->payload));
    }
  }
  if (!cmd) return;
  switch (stop_policy.due_for_command(phase == Phase::stopping, cmd->since_ns, readings::elapsed_now_ns())) {
    case stop::Due::abandon: end_run(Phase::stop_abandoned, "");
    case stop::Due::stop_bound:
      end_run(Phase::no_answer, "no answer to " + command_text(cmd->payload) + " within " +
                                    seconds_text(stop_policy.stop_bound_ns()) + " of the stop request");
    case stop::Due::command_timeout:
      end_run(Phase::no_answer,
              "no answer to " + command_text(cmd->payload) + " after " + seconds_text(stop_policy.timeout_ns()));
    default: break;
  }
}

// --headless: the first SIGTERM, SIGINT or SIGHUP is the stop policy's; the
// second one, and every other signal, ends the run at once.
bool headless_signal(int signo) {
  if (signo != SIGTERM && signo != SIGINT && signo != SIGHUP) return false;
  if (run.outcome.stopped_by_signal) return false;
  run.outcome.stopped_by_signal = true;
  const auto row = stop::phase_of(readings::current_phase(), take_up::running());
  // During a re-contact the watch ends the run at the next wait point;
  // before acquisition nothing was started, so there is nothing to stop:
  // the run ends at the next wait point ("ended on request before
  // acquisition"), once the signal has been taken.
  if (stop_policy.on_headless_signal(row, readings::elapsed_now_ns()) == stop::Action::stop_in_order)
    console::current().request_stop();
  return true;
}

// The last exit action: the lines on stderr, then the status.
void finish_run() {
  std::fflush(stdout);
  if (std::ferror(stdout)) pc::note_output_error(errno != 0 ? errno : EIO);
  const readings::State state = readings::snapshot();
  if (!run.end_set) run.outcome.end = state.phase;
  if (const int signo = pc::pending_signal(); signo != 0) run.outcome.signal = signo;
  for (const std::string& kept : run.kept_lines) service::say(warning, kept);
  const int out_err = pc::output_error();
  if (out_err != 0) {
    run.outcome.output_lost = true;
    service::say(warning, std::string("standard output: ") + std::strerror(out_err) + "; lines were lost");
  }
  if (run.outcome.end == readings::Phase::self_test_failed)
    service::say(err, ending_text(run.outcome, state));
  else if (run.outcome.end == readings::Phase::no_answer)
    service::say(err, ending_text(run.outcome, state) + contact_fix(run.outcome));
  // The summary goes where the run's messages go: the journal, or stderr
  // (below the last screen in a terminal run, and with stdout a file too).
  const std::string summary = summary_line(run.outcome, state);
  if (!service::finish(exit_status(run.outcome), summary)) service::say(info, summary);
  pc::exit_now(exit_status(run.outcome));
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
      "  --web-config FILE      serve --listen over HTTPS and ask for a password,\n"
      "                         as FILE (a web config, YAML) says\n"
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
      TAMBRIXOLE_VERSION, usage_text);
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
  if (options.web_config && !options.listen) {
    service::say(err, "--web-config is for --listen, which is not given");
    return 2;
  }
  if (options.listen && !monitor::monitor_built) {
    service::say(err,
                 "--listen: this program was built without the HTTP monitor; "
                 "build it with -DTAMBRIXOLE_MONITOR=ON to use --listen");
    return 2;
  }

  pc::install_signal_handlers();
  const auto to_ns = [](double seconds) { return static_cast<std::int64_t>(seconds * 1e9); };
  stop_policy.set_timeout(options.timeout_s ? to_ns(*options.timeout_s) : 0);
  const std::string device = options.device ? *options.device : pc::com_device(COMMPORT);
  std::unique_ptr<pc::TtyLine> line;
  try {
    line = pc::TtyLine::open(device, COMMPORT);
  } catch (const pc::LineError& e) {
    service::say(err, open_failure_text(e, device, options.device.has_value()));
    return 1;
  }
  run.outcome.device = device;

  std::unique_ptr<record::Recorder> recorder;
  if (options.record) {
    for (const auto& w : linefile::pattern_warnings(*options.record))
      service::say(warning, "warning: --record: " + w);
    record::Tuning tuning;
    // Where stderr is not the screen (a file, the journal), what happens to
    // the file is said when it happens; on a terminal it waits for the summary.
    if (::isatty(STDERR_FILENO) != 1) tuning.report = say_note;
    try {
      recorder = record::Recorder::open(*options.record, tuning);
    } catch (const linefile::OpenError& e) {
      service::say(err, refusal_text(e));
      return start_refused;
    }
  }
  if (recorder) run.outcome.record_file = *options.record;
  std::unique_ptr<framelog::FrameLog> framelog;
  if (options.log) {
    for (const auto& w : linefile::pattern_warnings(*options.log)) service::say(warning, "warning: --log: " + w);
    framelog::LogOptions log_options;
    log_options.version = TAMBRIXOLE_VERSION;
    if (::isatty(STDERR_FILENO) != 1) log_options.writer.report = say_note;
    try {
      framelog = framelog::FrameLog::open(*options.log, log_options);
    } catch (const linefile::OpenError& e) {
      service::say(err, refusal_text(e));
      return start_refused;
    }
  }
  std::unique_ptr<monitor::Monitor> server;
  if (options.listen) {
    std::string error;
    bool bad_config = false;
    monitor::StartOptions start;
    start.host = options.listen->host;
    start.port = options.listen->port;
    start.web_config = options.web_config.value_or("");
    start.record = options.record.value_or("");
    // The monitor's own warnings while it runs (a web config it cannot take).
    start.say = [](const std::string& text) { service::say(warning, "warning: " + text); };
    server = monitor::load_monitor(monitor::module_dir, start, error, bad_config);
    if (!server) {
      service::say(err, error);
      return bad_config ? 2 : start_refused;
    }
    service::say(info, "listening on " + server->url());
    if (const std::string w = server->warning(); !w.empty()) service::say(warning, "warning: " + w);
    run.outcome.listen_url = server->url();
  }

  readings::set_dropped_probe([] { return ser::dropped.load(std::memory_order_relaxed); });

  // Exit actions run in reverse order of registration: the serial line is
  // given back first, then the terminal, then the record file is flushed
  // (bounded) and its summary goes to stderr, and last the run's own lines,
  // below the shell's prompt line rather than into the alternate screen,
  // and the exit status.
  const bool terminal_run = ::isatty(STDOUT_FILENO) == 1;
  pc::at_exit([] { finish_run(); });
  record::Recorder* rec = recorder.get();
  if (rec) {
    readings::add_sink(rec);
    readings::set_recorder_probe([rec] { return rec->counters(); });
    pc::at_exit([rec] {
      const linefile::Summary s = rec->finish(std::chrono::seconds(3));
      const bool lost = s.rows_lost > 0 || !s.finished;
      service::say(lost ? warning : info, record::summary_line(s));
      if (lost) run.outcome.output_lost = true;
      run.outcome.rows_recorded = s.rows_written;
      run.outcome.rows_lost = s.rows_lost;
    });
  }

  // The frame log is finished after the line is given back (no byte can
  // come any more), before the record's summary and the run's own lines.
  if (framelog::FrameLog* log = framelog.get()) {
    pc::at_exit([log] {
      const linefile::Summary s = log->finish(std::chrono::seconds(3));
      const bool lost = s.rows_lost > 0 || !s.finished;
      service::say(lost ? warning : info, framelog::summary_line(s));
      if (lost) run.outcome.output_lost = true;
    });
    log->install();
  }

  // A whole line waiting is work for the main program: a key check does not
  // sleep then, and only then do received bytes wake it.
  static constexpr auto line_waiting = [] { return INLINCNT > 0; };
  service::start(
      {TAMBRIXOLE_VERSION, device, options.record.value_or(""), server ? server->url() : "", options.rows});
  console::install_default();
  if (options.headless) {
    console::current().set_headless(true);
    pc::set_signal_filter(headless_signal);
  }
  run.titled = terminal_run && !options.headless;
  run.title.device = device;
  run.title.url = run.outcome.listen_url;
  run.title.keyboard = !options.headless;
  pc::set_wait_watch(run_watch);
  console::set_idle_probe(line_waiting);
  pc::set_receive_budget(receive_budget);
  pc::TtyLine* raw = line.get();
  raw->set_reopen_hook(reopen::hook);
  // A line on stderr while the screen is drawn on the same terminal would
  // land in the middle of it: it waits for the end there.
  const bool keep_for_end = terminal_run && ::isatty(STDERR_FILENO) == 1;
  const auto report = [keep_for_end, device](service::Priority priority, const std::string& text) {
    const std::string line = device + ": " + text;
    if (keep_for_end)
      run.kept_lines.push_back(line);
    else
      service::say(priority, line);
  };
  reopen::set_line({[raw] { return raw->reopens(); }, [raw](std::uint64_t n) { raw->refuse(n); },
                    [report](const std::string& text) { report(service::Priority::warning, text); }});
  take_up::set_line({[report](bool warning, const std::string& text) {
                       report(warning ? service::Priority::warning : service::Priority::notice, text);
                     },
                     [](readings::Phase why) { end_run(why, "", false); }, [raw] { return raw->reopens(); }});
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

  // The last action (finish_run) ends the process with the run's status: _exit,
  // as the HTTP and recorder threads may still be running.
  pc::exit_now(0);
}
