#include "frame.h"

#include "crc.h"

namespace {
// Value of one check digit ('0'..'9', 'A'..'F'), -1 for any other byte.
int check_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool CRCOK(const SERSTRING& S) {
  const int L = S.length();
  if (L <= 4) return false;
  const std::string_view text = S.view();
  const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t payload = static_cast<std::size_t>(L - 4);
  int check = 0;
  for (std::size_t i = payload; i < payload + 4; ++i) {
    const int v = check_digit(p[i]);
    if (v < 0) return false;
    check = check * 16 + v;
  }
  std::uint16_t acc = 0;
  for (std::size_t i = 0; i < payload; ++i) CRCUPDATE(p[i], acc);
  // Folding the two check bytes behind the payload leaves 0 exactly when they
  // equal the payload's CRC.
  CRCUPDATE(static_cast<unsigned char>(check >> 8), acc);
  CRCUPDATE(static_cast<unsigned char>(check & 0xFF), acc);
  CRCIN = acc;
  return CRCIN == 0;
}
