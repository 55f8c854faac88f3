/*
 * Takes one session with the instrument from opening the port to closing it, as blocking steps in
 * a fixed order. A phase is noted ahead of the calls it covers, because run_watch() in main.cpp,
 * called at waits inside them, picks key handling and time limits by it. A failed self-test skips
 * setup and acquisition but still closes the port.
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

void write_line(const SERSTRING& TEXT) {
  WRITESTR(TEXT);
  WRITELN();
}

void show_setup() {
  write_line(SERSTRING("Serial Number   : ") + SERIALNUM);
  write_line(SERSTRING("Unit Name       : ") + UNITNAME);
  WRITESTR("Max Temperature : ");
  WRITEREAL(MAXTEMP, 6, 2);
  WRITELN();
  const SERSTRING blank_label("        ");
  for (I = 1; I <= NCHNL; ++I) {
    // Blank channels are skipped without renumbering: if only channel 2 is blank, 1 is followed by
    // 3.
    if (CHNLLABEL[I] == blank_label) continue;
    WRITEINT(I, 2);
    write_line(SERSTRING(":  \"") + CHNLLABEL[I] + "\"");
  }
}
}  // namespace

void DEMO() {
  SETUPSCREEN();
  COMMPORT = 1;
  OPENSER(COMMPORT);
  readings::note_phase(readings::Phase::contact);
  SENDQUERRY();
  write_line("Contact");
  readings::note_phase(readings::Phase::data_mode);
  SETDATAMODE();
  write_line("Data Mode");
  readings::note_phase(readings::Phase::self_test);
  STATUS(ROMBAD, RAMBAD, DATABAD);
  // The flags mean bad and the note takes passed, hence the negation.
  readings::note_self_test({!ROMBAD, !RAMBAD, !DATABAD});
  write_line(ROMBAD ? "ROM is BAD!" : "ROM is GOOD!");
  write_line(RAMBAD ? "RAM is BAD!" : "RAM is GOOD!");
  write_line(DATABAD ? "DATA is BAD!" : "DATA is GOOD!");
  if (!ROMBAD && !RAMBAD && !DATABAD) {
    readings::note_phase(readings::Phase::setup);
    LOADSETUPDATA();
    show_setup();
    readings::note_phase(readings::Phase::prompt);
    GOTOXY(10, 20);
    WRITESTR("PRESS ANY KEY TO CONTINUE");
    while (KEYAVAIL()) CH = READKEY();  // keys pressed earlier are thrown away
    CH = READKEY();
    CLRWIN();
    // Noted before DO_GO so that receive_budget(), unlimited at the prompt, protects the ring
    // before readings arrive.
    readings::note_phase(readings::Phase::acquiring);
    DO_GO();
    write_line("GO");
    MONITOR();
    readings::note_phase(readings::Phase::stopping);
    SENDKILL(0);
    DO_HALT();
    write_line("HALT");
    readings::note_phase(readings::Phase::halted);
  } else {
    readings::note_phase(readings::Phase::self_test_failed);
  }
  CLOSESER(COMMPORT);
  DELAYMS(1000);
}
