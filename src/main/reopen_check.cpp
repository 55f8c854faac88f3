#include "reopen_check.h"

#include <utility>

#include "commands.h"
#include "console.h"
#include "cp437.h"
#include "dataline.h"
#include "wait_point.h"
#include "frame.h"
#include "readings.h"
#include "ser.h"
#include "setup.h"
#include "take_up.h"
#include "transaction.h"

namespace reopen {

namespace {

Line line;
bool checking_now = false;
bool on_wrong = false;   // another instrument answered, and no match since
SERSTRING wrong_serial;  // its serial number

std::string shown(const SERSTRING& serial) {
  const std::string_view t = readings::trim_right(serial.view());
  return t.empty() ? std::string("(none)") : cp437_to_utf8(t);
}

// What the refused device still sent: taken from the ring so that none of
// it is left for the run once the hold ends; its data lines are counted as
// held back.
void drain_held() {
  while (INLINCNT > 0) {
    const SERSTRING taken = READLNSER();
    const bool valid = CRCOK(taken);
    readings::note_line(readings::line_kind(valid, taken.first()));
    if (valid && taken.first() == 'D') DODATALINE(taken);
  }
}

void same_instrument() {
  using readings::Phase;
  checking_now = true;
  take_up::Attempt asking;  // --timeout bounds it whole
  pc::WatchAgain watched;   // the check's waits see --timeout, ESC and signals
  const std::optional<readings::PendingCommand> outer = readings::pending_command();
  const Phase resume = readings::current_phase();
  bool wrong = false;
  for (;;) {
    const std::uint64_t n = line.reopens();
    protocol::send_until("?", "!");
    protocol::send_until("D", "R");
    if (line.reopens() != n) continue;  // taken again meanwhile: ask what is there now
    const SERSTRING serial = COPY(S, 2, 8);
    if (serial == SERIALNUM) break;
    if (!on_wrong || !(serial == wrong_serial)) {
      line.report("another instrument answered after the port came back: serial number " + shown(serial) +
                  ", not " + shown(SERIALNUM) + "; its data is held back until " + shown(SERIALNUM) + " is back");
    }
    wrong = on_wrong = true;
    wrong_serial = serial;
    readings::note_phase(Phase::wrong_instrument);
    line.refuse(n);
    while (line.reopens() == n) {
      drain_held();
      console::current().wait_event();
    }
  }
  on_wrong = false;
  take_up::start_again(resume);  // its lines are held back too
  if (resume == Phase::acquiring)
    take_up::report_back(shown(SERIALNUM) + " answered after the port came back and was started again");
  if (wrong) readings::note_phase(resume);
  readings::hold_back(false);
  if (outer)
    readings::note_command(outer->payload);  // its wait goes on from now
  else
    readings::note_command_done();
  checking_now = false;
}

}  // namespace

void set_line(Line l) { line = std::move(l); }

void hook(bool known) {
  using readings::Phase;
  if (known) return;
  const Phase p = readings::current_phase();
  if (p >= Phase::prompt && !readings::phase_is_end(p)) readings::hold_back(true);
}

void check() {
  if (checking_now || !SEROPEN || !line.reopens || !readings::holding_back()) return;
  same_instrument();
}

bool checking() { return checking_now; }

std::string waiting_text() {
  if (on_wrong)
    return "another instrument (" + shown(wrong_serial) + ") was on the port in place of " + shown(SERIALNUM);
  return "waiting for " + shown(SERIALNUM) + " to answer after the port came back";
}

}  // namespace reopen
