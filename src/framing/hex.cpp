/*
 * Converts between numbers and the frame's uppercase hex digits; CRCOK runs CHKHEX before
 * HEXTOBYTE, so the 0 given for a bad field never enters its CRC.
 */
#include "hex.h"

const char HEX[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

namespace {
bool is_hex_digit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
// Digit value by the frame's rule: code - 55 above '9', code - 48 otherwise.
int digit_value(unsigned char c) { return c > '9' ? c - 55 : c - 48; }
}  // namespace

SERSTRING HEX4(std::uint16_t X) {
  SERSTRING r;
  // 31C3h gives '3', '1', 'C', '3' at shifts 12, 8, 4, 0.
  for (int shift = 12; shift >= 0; shift -= 4) r.push(HEX[(X >> shift) & 0x0F]);
  return r;
}

std::uint8_t HEXTOBYTE(const SERSTRING& S) {
  if (S.length() < 2 || !is_hex_digit(S.at(1)) || !is_hex_digit(S.at(2))) return 0;
  // "C3" gives 12 * 16 + 3 = 195; "FF" gives 255, so the cast loses nothing.
  return static_cast<std::uint8_t>(digit_value(S.at(1)) * 16 + digit_value(S.at(2)));
}

bool CHKHEX(const SERSTRING& S) {
  for (int i = 1; i <= S.length(); ++i)
    if (!is_hex_digit(S.at(i))) return false;
  return true;
}
