#include "demo.h"

#include "commands.h"
#include "crt.h"
#include "screen.h"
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
  SENDQUERRY();
  WRITELINE("Contact");
  SETDATAMODE();
  WRITELINE("Data Mode");
  STATUS(ROMBAD, RAMBAD, DATABAD);
  WRITELINE(ROMBAD ? "ROM is BAD!" : "ROM is GOOD!");
  WRITELINE(RAMBAD ? "RAM is BAD!" : "RAM is GOOD!");
  WRITELINE(DATABAD ? "DATA is BAD!" : "DATA is GOOD!");
  if (!ROMBAD && !RAMBAD && !DATABAD) {
    LOADSETUPDATA();
    SHOWSETUP();
    GOTOXY(10, 20);
    WRITESTR("PRESS ANY KEY TO CONTINUE");
    while (KEYAVAIL()) CH = READKEY();  // keys pressed earlier are thrown away
    CH = READKEY();
    CLRWIN();
    DO_GO();
    WRITELINE("GO");
    MONITOR();
    SENDKILL(0);
    DO_HALT();
    WRITELINE("HALT");
  }
  CLOSESER(COMMPORT);
  DELAYMS(1000);
}
