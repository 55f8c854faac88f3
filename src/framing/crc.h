// CRC-16 of the line frame: polynomial 1021h, initial value 0, no reflection,
// no final XOR. Check value of "123456789" is 31C3h.
#pragma once

#include <array>
#include <cstdint>

// Entry i: i*256 shifted left eight times through the polynomial, MSB first.
extern const std::array<std::uint16_t, 256> CRCTBL;

// Accumulator of the command being sent; cleared before each command and fed
// by the transmitter with every character it sends.
extern std::uint16_t CRCOUT;
// Accumulator CRCOK uses while it tests a received line.
extern std::uint16_t CRCIN;

// Folds one character into ACC: one look-up, one shift, two XORs.
inline void CRCUPDATE(unsigned char DATA, std::uint16_t& ACC) {
  ACC = static_cast<std::uint16_t>(CRCTBL[DATA ^ (ACC >> 8)] ^ (ACC << 8));
}
