// The data line the instrument sends unasked while it acquires, one per
// reading. Positions (1-based) after the line end is removed:
//   1 "D", 2 unused, 3-4 channel (integer), 5 unused, 6-11 temperature in
//   kelvin (real), 12 unused, 13-20 frequency in hertz (real), then the four
//   check digits. "D 03 295.50 4999.8758E9D" prints
//   " 3:   295.50 K     4999.875 Hz".
#pragma once

#include "sertext.h"

// Decodes one valid data line by position and prints it as one row. A field
// that is not a number (short, blank-padded, empty) prints as 0. While data
// is held back (readings::hold_back) the line is counted and nothing else.
void DODATALINE(const SERSTRING& S);
