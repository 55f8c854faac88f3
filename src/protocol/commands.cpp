#include "commands.h"

#include "readings.h"
#include "transaction.h"

void protocol::send_until(const SERSTRING& payload, const SERSTRING& accept) {
  // The payload is rebuilt on every pass: the transaction leaves the reply in S.
  readings::note_command(payload.str());
  for (bool first = true;; first = false) {
    if (!first) readings::note_retry();
    S = payload;
    SENDCMDWAITRSP(S);
    if (COPY(S, 1, accept.length()) == accept) break;
  }
  readings::note_command_done();
}

void SENDQUERRY() { protocol::send_until("?", "!"); }

void SETDATAMODE() { protocol::send_until(SERSTRING(static_cast<char>(ESC)) + "D", "R0"); }

void STATUS(bool& ROMBAD, bool& RAMBAD, bool& DATABAD) {
  ROMBAD = false;
  RAMBAD = false;
  DATABAD = false;
  protocol::send_until("X", "R");
  // With "R" alone before the check digits, the digits stand in these places.
  ROMBAD = S.at(2) != '0';
  RAMBAD = S.at(3) != '0';
  DATABAD = S.at(4) != '0';
}

void DO_GO() { protocol::send_until("G", "R0"); }

void SENDKILL(std::uint8_t CHNL) {
  SERSTRING CMD = SERSTRING("K") + STRINT(CHNL, 2);
  if (CMD.at(2) == ' ') CMD.set(2, '0');
  protocol::send_until(CMD, "R0");
}

void DO_HALT() { protocol::send_until("H", "R0"); }
