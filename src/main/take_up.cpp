#include "take_up.h"

#include <algorithm>
#include <utility>

#include "commands.h"
#include "cp437.h"
#include "crt.h"
#include "wait_point.h"
#include "ser.h"
#include "setup.h"
#include "transaction.h"

namespace take_up {

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;
// Another instrument answered: it is asked again after the wait a command
// gets for its reply, so the port is never asked in a loop.
constexpr int wrong_pace_ms = 2000;

Line current_line;
std::int64_t silence_ns = 10 * ns_per_s;
std::int64_t quiet_since_ns = 0;  // the newest of: the last data line, the last wait that was not watched
int depth = 0;                    // attempts running (the silence's holds a reopen check's)
std::int64_t outer_since_ns = 0;  // when the outermost began

std::string shown(const SERSTRING& serial) {
  const std::string_view t = readings::trim_right(serial.view());
  return t.empty() ? std::string("(none)") : cp437_to_utf8(t);
}

std::string seconds_text(std::int64_t ns) { return std::to_string(ns / ns_per_s) + " s"; }

void report(bool warning, const std::string& text) {
  if (current_line.report) current_line.report(warning, text);
}

// Whether the silence is watched now: acquiring, no command waiting for its
// reply (its own retries cover it), nothing held back (a reopen check is due).
bool watched() {
  return silence_ns > 0 && depth == 0 && SEROPEN && readings::current_phase() == readings::Phase::acquiring &&
         !readings::pending_command() && !readings::holding_back();
}

std::uint64_t reopens() { return current_line.reopens ? current_line.reopens() : 0; }

void ask_again(std::int64_t quiet_ns) {
  using readings::Phase;
  Attempt asking;
  pc::WatchAgain watched_too;  // the re-contact's waits see --timeout, ESC and signals
  report(true,
         "no data for " + seconds_text(quiet_ns) + " while acquiring; asking " + shown(SERIALNUM) + " again");
  readings::hold_back(true);
  readings::note_phase(Phase::silent);
  const std::uint64_t held_before = readings::snapshot().counters.held_lines;
  bool wrong = false;
  SERSTRING wrong_serial;
  for (;;) {
    const std::uint64_t n = reopens();
    protocol::send_until("?", "!");
    protocol::send_until("D", "R");
    if (reopens() != n) continue;  // taken again meanwhile: ask what is there now
    const SERSTRING serial = COPY(S, 2, 8);
    if (serial == SERIALNUM) break;
    if (!wrong || !(serial == wrong_serial))
      report(true, "another instrument answered after the silence: serial number " + shown(serial) + ", not " +
                       shown(SERIALNUM) + "; its data is held back until " + shown(SERIALNUM) + " is back");
    wrong = true;
    wrong_serial = serial;
    readings::note_phase(Phase::wrong_instrument);
    DELAYMS(wrong_pace_ms);
  }
  // Data lines while it was asked, and no other instrument's meanwhile: it
  // had come back by itself.
  const bool came_back = !wrong && readings::snapshot().counters.held_lines > held_before;
  start_again(Phase::acquiring);
  readings::hold_back(false);
  readings::note_phase(Phase::acquiring);
  const std::int64_t now = readings::elapsed_now_ns();
  const std::string without = seconds_text(now - (outer_since_ns - quiet_ns));
  report(false, came_back ? "data again after " + without + " (" + shown(SERIALNUM) +
                                " came back by itself); started again, its lines meanwhile held back"
                          : shown(SERIALNUM) + " taken up again after " + without + " without data");
  quiet_since_ns = now;
}

}  // namespace

void set_line(Line l) { current_line = std::move(l); }
void set_silence(std::int64_t ns) { silence_ns = ns; }

Attempt::Attempt() : outer_(depth == 0) {
  if (outer_) outer_since_ns = readings::elapsed_now_ns();
  ++depth;
}
Attempt::~Attempt() { --depth; }

bool running() { return depth > 0; }
std::int64_t since_ns() { return outer_since_ns; }

std::string waiting_text() {
  return "waiting for " + shown(SERIALNUM) + " to answer after " +
         seconds_text(readings::elapsed_now_ns() - quiet_since_ns) + " without data";
}

void at_wait() {
  const std::int64_t now = readings::elapsed_now_ns();
  if (!watched()) {
    if (depth == 0) quiet_since_ns = now;
    return;
  }
  quiet_since_ns = std::max(quiet_since_ns, readings::last_reading_ns());
  if (now - quiet_since_ns >= silence_ns) ask_again(now - quiet_since_ns);
}

int due_ms() {
  if (!watched()) return -1;
  const std::int64_t since = std::max(quiet_since_ns, readings::last_reading_ns());
  const std::int64_t left = since + silence_ns - readings::elapsed_now_ns();
  if (left <= 0) return 0;
  return static_cast<int>((left + 999'999) / 1'000'000);
}

void report_back(const std::string& text) { report(false, text); }

void start_again(readings::Phase resume) {
  using readings::Phase;
  if (resume != Phase::acquiring && resume != Phase::prompt && resume != Phase::silent) return;
  SETDATAMODE();
  bool rom_bad = false, ram_bad = false, data_bad = false;
  STATUS(rom_bad, ram_bad, data_bad);
  readings::note_self_test({!rom_bad, !ram_bad, !data_bad});
  if (rom_bad || ram_bad || data_bad) {
    if (current_line.end) current_line.end(Phase::self_test_failed);
    return;
  }
  if (resume != Phase::prompt) DO_GO();
}

void reset() {
  current_line = {};
  silence_ns = 10 * ns_per_s;
  quiet_since_ns = 0;
  depth = 0;
  outer_since_ns = 0;
}

}  // namespace take_up
