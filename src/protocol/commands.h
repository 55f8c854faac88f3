// The command set. Each procedure puts its payload into S, runs the
// transaction and sends again, without limit, until the reply starts with the
// accepted characters; silence means a new attempt after each 2-second wait,
// a wrong reply an immediate one. On return S holds the accepted reply.
//
//   procedure     payload       accepted reply
//   SENDQUERRY    "?"           "!"
//   SETDATAMODE   ESC "D"       "R0"
//   STATUS        "X"           "R" + ROM, RAM, data digits ("0" = passed)
//   DO_GO         "G"           "R0"
//   SENDKILL(n)   "K" + 2 digits "R0"
//   DO_HALT       "H"           "R0"
#pragma once

#include <cstdint>

#include "sertext.h"

namespace protocol {
// Sends PAYLOAD until the reply's leading characters equal ACCEPT: what each
// command procedure below does, for the reopen check and the re-contact too.
void send_until(const SERSTRING& payload, const SERSTRING& accept);
}  // namespace protocol

void SENDQUERRY();
void SETDATAMODE();
void STATUS(bool& ROMBAD, bool& RAMBAD, bool& DATABAD);
void DO_GO();
void SENDKILL(std::uint8_t CHNL);
void DO_HALT();
