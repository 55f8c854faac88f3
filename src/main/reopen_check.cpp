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

namespace {

REOPENLINE LINE;
bool CHECKING = false;
bool ONWRONG = false;   // another instrument answered, and no match since
SERSTRING WRONGSERIAL;  // its serial number

std::string SHOWN(const SERSTRING& SERIAL) {
  const std::string_view T = readings::trim_right(SERIAL.view());
  return T.empty() ? std::string("(none)") : cp437_to_utf8(T);
}

// What the refused device still sent: taken from the ring so that none of
// it is left for the run once the hold ends; its data lines are counted as
// held back.
void DRAINHELD() {
  while (INLINCNT > 0) {
    const SERSTRING LINE = READLNSER();
    const bool VALID = CRCOK(LINE);
    readings::note_line(readings::line_kind(VALID, LINE.first()));
    if (VALID && LINE.first() == 'D') DODATALINE(LINE);
  }
}

void SAMEINSTRUMENT() {
  using readings::Phase;
  CHECKING = true;
  take_up::attempt ASKING;  // --timeout bounds it whole
  pc::WatchAgain WATCHED;  // the check's waits see --timeout, ESC and signals
  const std::optional<readings::PendingCommand> OUTER = readings::pending_command();
  const Phase RESUME = readings::current_phase();
  bool WRONG = false;
  for (;;) {
    const std::uint64_t N = LINE.REOPENS();
    SENDUNTIL("?", "!");
    SENDUNTIL("D", "R");
    if (LINE.REOPENS() != N) continue;  // taken again meanwhile: ask what is there now
    const SERSTRING SERIAL = COPY(S, 2, 8);
    if (SERIAL == SERIALNUM) break;
    if (!ONWRONG || !(SERIAL == WRONGSERIAL)) {
      LINE.REPORT("another instrument answered after the port came back: serial number " + SHOWN(SERIAL) +
                  ", not " + SHOWN(SERIALNUM) + "; its data is held back until " + SHOWN(SERIALNUM) +
                  " is back");
    }
    WRONG = ONWRONG = true;
    WRONGSERIAL = SERIAL;
    readings::note_phase(Phase::wrong_instrument);
    LINE.REFUSE(N);
    while (LINE.REOPENS() == N) {
      DRAINHELD();
      console::current().wait_event();
    }
  }
  ONWRONG = false;
  take_up::start_again(RESUME);  // its lines are held back too
  if (RESUME == Phase::acquiring)
    take_up::report_back(SHOWN(SERIALNUM) + " answered after the port came back and was started again");
  if (WRONG) readings::note_phase(RESUME);
  readings::hold_back(false);
  if (OUTER)
    readings::note_command(OUTER->payload);  // its wait goes on from now
  else
    readings::note_command_done();
  CHECKING = false;
}

}  // namespace

void SETREOPENLINE(REOPENLINE L) { LINE = std::move(L); }

void REOPENHOOK(bool KNOWN) {
  using readings::Phase;
  if (KNOWN) return;
  const Phase P = readings::current_phase();
  if (P >= Phase::prompt && !readings::phase_is_end(P)) readings::hold_back(true);
}

void CHECKREOPEN() {
  if (CHECKING || !SEROPEN || !LINE.REOPENS || !readings::holding_back()) return;
  SAMEINSTRUMENT();
}

bool REOPENCHECKING() { return CHECKING; }

std::string REOPENWAITING() {
  if (ONWRONG)
    return "another instrument (" + SHOWN(WRONGSERIAL) + ") was on the port in place of " + SHOWN(SERIALNUM);
  return "waiting for " + SHOWN(SERIALNUM) + " to answer after the port came back";
}
