// The line frame: payload, four check digits (HEX4 of the payload's CRC), CR.
// The receive path removes the line end, so CRCOK sees payload and digits.
#pragma once

#include "sertext.h"

// True when S is a valid line: at least one payload character followed by the
// four uppercase check digits of its CRC.
bool CRCOK(const SERSTRING& S);
