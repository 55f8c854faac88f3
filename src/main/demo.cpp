/*
 * Runs one whole session with the instrument in a fixed order, noting each phase through readings
 * as it goes. The self-test flags decide the course: if one is set, everything from the setup to
 * the halt is left out. Both branches meet again at the closing of the port and the final delay.
 */
#include "demo.h"

#include "commands.h"
#include "crt.h"
#include "screen.h"
#include "readings.h"
#include "ser.h"
#include "setup.h"

std::uint8_t COMMPORT = 1;
bool ROMBAD = false, RAMBAD = false, DATABAD = false;

namespace {
std::int16_t I = 0;

void WRITELINE(const SERSTRING& TEXT) {
  WRITESTR(TEXT);
  WRITELN();
}

void SHOWSETUP() {
  WRITELINE(SERSTRING("Serial Number   : ") + SERIALNUM);
  WRITELINE(SERSTRING("Unit Name       : ") + UNITNAME);
  WRITESTR("Max Temperature : ");
  WRITEREAL(MAXTEMP, 6, 2);
  WRITELN();
  const SERSTRING BLANKLABEL("        ");
  for (I = 1; I <= NCHNL; ++I) {
    // A label of eight blanks hides its channel, but the others keep their own numbers: with
    // channel 2 blank the list runs 1, 3.
    if (CHNLLABEL[I] == BLANKLABEL) continue;
    WRITEINT(I, 2);
    WRITELINE(SERSTRING(":  \"") + CHNLLABEL[I] + "\"");
  }
}
}  // namespace

void DEMO() {
  SETUPSCREEN();
  COMMPORT = 1;
  OPENSER(COMMPORT);
  readings::note_phase(readings::Phase::contact);
  SENDQUERRY();
  WRITELINE("Contact");
  readings::note_phase(readings::Phase::data_mode);
  SETDATAMODE();
  WRITELINE("Data Mode");
  readings::note_phase(readings::Phase::self_test);
  STATUS(ROMBAD, RAMBAD, DATABAD);
  // STATUS reports what is bad and note_self_test is given what passed, hence the negations.
  readings::note_self_test({!ROMBAD, !RAMBAD, !DATABAD});
  WRITELINE(ROMBAD ? "ROM is BAD!" : "ROM is GOOD!");
  WRITELINE(RAMBAD ? "RAM is BAD!" : "RAM is GOOD!");
  WRITELINE(DATABAD ? "DATA is BAD!" : "DATA is GOOD!");
  if (!ROMBAD && !RAMBAD && !DATABAD) {
    readings::note_phase(readings::Phase::setup);
    LOADSETUPDATA();
    SHOWSETUP();
    readings::note_phase(readings::Phase::prompt);
    GOTOXY(10, 20);
    WRITESTR("PRESS ANY KEY TO CONTINUE");
    while (KEYAVAIL()) CH = READKEY();  // keys pressed earlier are thrown away
    // With the earlier keys gone, this waits for a new one, so the setup stays on screen until
    // somebody answers the prompt.
    CH = READKEY();
    CLRWIN();
    readings::note_phase(readings::Phase::acquiring);
    DO_GO();
    WRITELINE("GO");
    MONITOR();
    readings::note_phase(readings::Phase::stopping);
    SENDKILL(0);
    DO_HALT();
    WRITELINE("HALT");
    readings::note_phase(readings::Phase::halted);
  } else {
    readings::note_phase(readings::Phase::self_test_failed);
  }
  CLOSESER(COMMPORT);
  DELAYMS(1000);
}
