/*
 * Draws the fixed screen, then polls keyboard and serial line in turn until ESC, passing checked
 * data lines to DODATALINE().
 */
#include "screen.h"

#include "crt.h"
#include "dataline.h"
#include "frame.h"
#include "readings.h"
#include "ser.h"
#include "transaction.h"

unsigned char CH = 0;

void SETUPSCREEN() {
  CLRWIN();
  GOTOXY(1, 1);
  WRITESTR("VARKENSTOLDE                     DEMO PROGRAM        ");
  WRITESTR("              TAMBRIXOLE");
  GOTOXY(1, 25);
  WRITESTR("USE COM1:               PRESS <ESC> TO QUIT");
  SETWINDOW(1, 3, 79, 23);
  GOTOXY(1, 1);
}

void MONITOR() {
  // An ESC left from an earlier read would otherwise end the loop after one pass.
  CH = 0;
  do {
    if (KEYAVAIL()) CH = READKEY();
    if (INLINCNT > 0) {
      S = READLNSER();
      const bool VALID = CRCOK(S);
      readings::note_line(readings::line_kind(VALID, S.first()));
      if (VALID && S.first() == 'D') DODATALINE(S);
    }
  } while (CH != ESC);
}
