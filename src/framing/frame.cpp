#include "frame.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "crc.h"

namespace {
// CRCTBL's entries from the polynomial, for building PAIRTBL at compile time.
constexpr std::uint16_t crc_step(unsigned i) {
  auto c = static_cast<std::uint16_t>(i << 8);
  for (int b = 0; b < 8; ++b)
    c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
  return c;
}

// Entry i: what a byte i followed by a zero byte folds into an accumulator
// of 0. The CRC is linear, so two characters A, B fold into ACC as
// X = ACC ^ (A << 8 | B), ACC = PAIRTBL[X >> 8] ^ CRCTBL[X & FFh]: two
// look-ups for two characters, where CRCUPDATE takes one each.
constexpr std::array<std::uint16_t, 256> PAIRTBL = [] {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    const std::uint16_t c = crc_step(i);
    t[i] = static_cast<std::uint16_t>((c << 8) ^ crc_step(c >> 8));
  }
  return t;
}();

// AB: the two characters as one number, the first one high.
inline void CRCUPDATE2(unsigned AB, std::uint16_t& ACC) {
  const unsigned x = ACC ^ AB;
  ACC = static_cast<std::uint16_t>(PAIRTBL[x >> 8] ^ CRCTBL[x & 0xFF]);
}

// The characters at P and P+1 as one number, the first one high.
inline unsigned pair_at(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap16(v);
  return v;
}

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
  std::size_t i = 0;
  for (; i + 2 <= payload; i += 2) CRCUPDATE2(pair_at(p + i), acc);
  if (i < payload) CRCUPDATE(p[i], acc);
  // Folding the two check bytes behind the payload leaves 0 exactly when they
  // equal the payload's CRC.
  CRCUPDATE2(static_cast<unsigned>(check), acc);
  CRCIN = acc;
  return CRCIN == 0;
}
