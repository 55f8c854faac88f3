// Hexadecimal helpers of the line frame. The hex digit set is '0'..'9' and
// 'A'..'F'; lowercase letters are not members.
#pragma once

#include <cstdint>

#include "sertext.h"

extern const char HEX[16];

// The four uppercase hex digits of X, most significant first.
SERSTRING HEX4(std::uint16_t X);

// Value of the first two characters of S as a two-digit hex number, S[1] the
// high digit; further characters are ignored. When either of the two is not
// a hex digit (or missing, in a shorter text) the field is not a number and
// the result is 0, as for every other field that does not convert.
std::uint8_t HEXTOBYTE(const SERSTRING& S);

// True when every character of S is a hex digit; true for the empty text.
bool CHKHEX(const SERSTRING& S);
