/*
 * Sends a payload with its check digits, then polls for a reply, passing valid data lines to
 * DODATALINE() on the way.
 */
#include "transaction.h"

#include <cstdint>

#include "crc.h"
#include "crt.h"
#include "dataline.h"
#include "frame.h"
#include "hex.h"
#include "readings.h"
#include "ser.h"

SERSTRING S;
const SERSTRING NORSP("     ");

void SENDCMDWAITRSP(SERSTRING& S) {
  const SERSTRING CMDSTR = S;
  // Cleared before the payload is written, so that the digits read back below belong to this
  // command alone.
  CRCOUT = 0;
  WRITESER(CMDSTR);
  S = HEX4(CRCOUT);
  WRITELNSER(S);
  S = WAITRSP();
}

SERSTRING WAITRSP() {
  bool NEWRSP = false;
  std::int16_t COUNT = 200;
  SERSTRING RSP;
  do {
    // Data and invalid lines use up a count too, so a steady stream of them cannot add polls.
    --COUNT;
    DELAYMS(10);
    if (INLINCNT > 0) {
      SERSTRING LINE = READLNSER();
      const bool VALID = CRCOK(LINE);
      readings::note_line(readings::line_kind(VALID, LINE.first()));
      if (VALID) {
        if (LINE.first() == 'D') {
          DODATALINE(LINE);
        } else {
          RSP = LINE;
          NEWRSP = true;
        }
      }
    }
  } while (!NEWRSP && COUNT != 0);
  return NEWRSP ? RSP : NORSP;
}
