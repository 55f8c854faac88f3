#include "service.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "console.h"
#include "eintr.h"
#include "wait_point.h"
#include "journal.h"
#include "key_reader.h"
#include "notify.h"
#include "readings.h"

namespace service {

namespace {

// Tells the journal where each reading's row starts (on the program's
// thread, just before the row is written).
struct RowMarker final : readings::Sink {
  JournalBackend* journal = nullptr;
  void on_reading(const readings::Reading&, const readings::Setup*) override { journal->begin_data_row(); }
};

// Faults are looked for at a wait at most this often (a snapshot each time):
// a wait that skipped the look sleeps no longer than until it is due, so a
// fault that came last is still reported, and a busy loop takes no more
// than twenty snapshots a second.
constexpr std::int64_t fault_look_ns = 50'000'000;

struct Service {
  std::optional<ServiceNotes> notes;
  JournalBackend* journal = nullptr;  // owned by the console
  RowMarker marker;
  FaultReport retries, rejected;
  std::uint64_t retries_total = 0, rejected_total = 0;
  std::int64_t faults_looked_ns = INT64_MIN / 2;
  bool fault_look_owed = false;
};

Service& the() {
  static Service* const s = new Service;  // never destroyed: the exit path uses it
  return *s;
}

int min_due(int a, int b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

int due_ms() {
  Service& s = the();
  const std::int64_t now = readings::elapsed_now_ns();
  int due = s.notes ? s.notes->due_ms(now) : -1;
  if (s.journal) {
    due = min_due(due, s.retries.due_ms(now, s.retries_total));
    due = min_due(due, s.rejected.due_ms(now, s.rejected_total));
    if (s.fault_look_owed)
      due = min_due(due, static_cast<int>(
                             std::max<std::int64_t>(0, s.faults_looked_ns + fault_look_ns - now) / 1'000'000 + 1));
  }
  return due;
}

void report_faults(Service& s, std::int64_t now) {
  if (now - s.faults_looked_ns < fault_look_ns) {
    s.fault_look_owed = true;
    return;
  }
  s.faults_looked_ns = now;
  s.fault_look_owed = false;
  const readings::State state = readings::snapshot();
  s.retries_total = state.counters.command_retries;
  s.rejected_total = state.counters.rejected_lines;
  if (const auto n = s.retries.due(now, s.retries_total)) {
    const auto& waiting = readings::pending_command();
    std::string line =
        "commands repeated: " + std::to_string(*n) + " (" + std::to_string(s.retries_total) + " in all)";
    if (waiting) line += "; " + status_text(state.phase, &*waiting, now, 0);
    s.journal->write(Priority::warning, line);
  }
  if (const auto n = s.rejected.due(now, s.rejected_total))
    s.journal->write(Priority::warning, "lines rejected by the check: " + std::to_string(*n) + " (" +
                                            std::to_string(s.rejected_total) + " in all)");
}

}  // namespace

void start(const StartInfo& info) {
  Service& s = the();
  const std::int64_t now = readings::elapsed_now_ns();
  if (is_journal_stream(STDOUT_FILENO, std::getenv("JOURNAL_STREAM"))) {
    std::unique_ptr<console::TtyKeyMode> key_mode;
    if (::isatty(STDIN_FILENO) == 1) key_mode = std::make_unique<console::TtyKeyMode>(STDIN_FILENO);
    auto backend = std::make_unique<JournalBackend>(stdout, STDIN_FILENO, std::move(key_mode), info.rows);
    s.journal = backend.get();
    console::install(std::move(backend));
    s.marker.journal = s.journal;
    readings::add_sink(&s.marker);
    std::string line = "tambrixole-demo " + info.version + ": device " + info.device;
    line += info.record.empty() ? ", not recording" : ", recording to " + info.record;
    line += info.listen_url.empty() ? ", no HTTP monitor" : ", listening on " + info.listen_url;
    s.journal->write(Priority::info, line);
  }
  if (const char* socket = std::getenv("NOTIFY_SOCKET"); socket && *socket) {
    if (const auto address = notify_address(socket)) {
      s.notes.emplace(Notifier(*address),
                      watchdog_interval_ns(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid()));
      s.notes->ready(now);
    } else {
      say(Priority::warning, std::string("NOTIFY_SOCKET '") + socket + "' is not a socket address; not notifying");
    }
  }
  if (s.journal || s.notes) pc::set_wait_duty(due_ms);
}

void at_wait() {
  Service& s = the();
  if (!s.journal && !s.notes) return;
  const std::int64_t now = readings::elapsed_now_ns();
  if (s.notes) s.notes->at_wait(now);
  if (s.journal) report_faults(s, now);
}

int wait_due_ms() {
  Service& s = the();
  return s.journal || s.notes ? due_ms() : -1;
}

void say(Priority priority, const std::string& text) {
  static const bool journal = is_journal_stream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
  std::string line = "tambrixole-demo: " + text;
  line = journal ? journal_line(priority, line) : line + '\n';
  // One write, so that the lines of the recorder's thread and the program's
  // never mix.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = pc::retry_eintr([&] { return ::write(STDERR_FILENO, p, left); });
    if (n <= 0) return;  // nowhere left to say it
    p += static_cast<std::size_t>(n);
    left -= static_cast<std::size_t>(n);
  }
}

bool finish(int exit_status, const std::string& summary) {
  Service& s = the();
  if (!s.journal) return false;
  s.journal->write(exit_status == 0 ? Priority::info : Priority::err, summary);
  return true;
}

}  // namespace service
