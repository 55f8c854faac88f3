// The frame's check digits worked out the textbook way, bit by bit, apart
// from the table the code under test uses: CRC-16, polynomial 1021h,
// initial value 0, most significant bit first.
#pragma once

#include <cstdint>
#include <string_view>

namespace reference {

inline std::uint16_t crc16(std::string_view s) {
  std::uint16_t crc = 0;
  for (const char ch : s) {
    crc = static_cast<std::uint16_t>(crc ^ (static_cast<unsigned char>(ch) << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

}  // namespace reference
