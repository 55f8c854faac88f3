#include "commands.h"

#include "readings.h"
#include "transaction.h"

void SENDUNTIL(const SERSTRING& PAYLOAD, const SERSTRING& ACCEPT) {
  // The payload is rebuilt on every pass: the transaction leaves the reply in S.
  readings::note_command(PAYLOAD.str());
  for (bool FIRST = true;; FIRST = false) {
    if (!FIRST) readings::note_retry();
    S = PAYLOAD;
    SENDCMDWAITRSP(S);
    if (COPY(S, 1, ACCEPT.length()) == ACCEPT) break;
  }
  readings::note_command_done();
}

void SENDQUERRY() { SENDUNTIL("?", "!"); }

void SETDATAMODE() { SENDUNTIL(SERSTRING(static_cast<char>(ESC)) + "D", "R0"); }

void STATUS(bool& ROMBAD, bool& RAMBAD, bool& DATABAD) {
  ROMBAD = false;
  RAMBAD = false;
  DATABAD = false;
  SENDUNTIL("X", "R");
  // With "R" alone before the check digits, the digits stand in these places.
  ROMBAD = S.at(2) != '0';
  RAMBAD = S.at(3) != '0';
  DATABAD = S.at(4) != '0';
}

void DO_GO() { SENDUNTIL("G", "R0"); }

void SENDKILL(std::uint8_t CHNL) {
  SERSTRING CMD = SERSTRING("K") + STRINT(CHNL, 2);
  if (CMD.at(2) == ' ') CMD.set(2, '0');
  SENDUNTIL(CMD, "R0");
}

void DO_HALT() { SENDUNTIL("H", "R0"); }
