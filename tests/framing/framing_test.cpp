#include <gtest/gtest.h>

#include <string>

#include "crc.h"
#include "frame.h"
#include "hex.h"
#include "known_frames.h"

namespace {

std::uint16_t crc_of(std::string_view s) {
  std::uint16_t acc = 0;
  for (char c : s) CRCUPDATE(static_cast<unsigned char>(c), acc);
  return acc;
}

TEST(Crc, TableEntriesAndCheckValue) {
  EXPECT_EQ(CRCTBL[0], 0x0000);
  EXPECT_EQ(CRCTBL[1], 0x1021);
  EXPECT_EQ(CRCTBL[2], 0x2042);
  EXPECT_EQ(CRCTBL[128], 0x9188);
  EXPECT_EQ(CRCTBL[255], 0x1EF0);
  EXPECT_EQ(crc_of("123456789"), 0x31C3);
}

TEST(Crc, TableMatchesBitwisePolynomial) {
  for (int i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    EXPECT_EQ(CRCTBL[static_cast<std::size_t>(i)], c) << i;
  }
}

TEST(Crc, HostFramesOnTheWire) {
  for (const auto& c : testing_support::known_frames) {
    const std::string payload = c.payload;
    EXPECT_EQ(payload + HEX4(crc_of(payload)).str(), c.wire);
    EXPECT_TRUE(CRCOK(c.wire)) << c.wire;
  }
}

TEST(Frame, CrcOkRejects) {
  const char* bad[] = {
      "?C7BD",  // wrong digit
      "?c7bc",  // lowercase digits are not hex digits here
      "C7BC",   // four characters: no payload
      "",      "?", "?C7B",
      "?C7BG",  // non-hex in the check digits
      "!C7BC",  // digits of another payload
  };
  for (const char* s : bad) EXPECT_FALSE(CRCOK(s)) << '"' << s << '"';
  EXPECT_TRUE(CRCOK("K00DE9A"));  // a payload of hex digits is tested like any other
}

TEST(Frame, CrcOkOnBinaryPayload) {
  std::string payload("\0\xFF\x0D", 3);
  std::string line = payload + HEX4(crc_of(payload)).str();
  EXPECT_TRUE(CRCOK(line));
  line[1] = '\x7F';
  EXPECT_FALSE(CRCOK(line));
}

// Every payload length, odd and even (the check folds two characters at a
// time), every byte value: the line passes with its own CRC's digits and fails
// with one bit of it flipped.
TEST(Frame, CrcOkMatchesTheByteByByteCrcAtEveryLength) {
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>(seed >> 16);
  };
  for (int len = 1; len <= SERSTRMAX - 4; ++len) {
    std::string payload;
    for (int i = 0; i < len; ++i) payload += next();
    const std::uint16_t crc = crc_of(payload);
    EXPECT_TRUE(CRCOK(payload + HEX4(crc).str())) << len;
    EXPECT_EQ(CRCIN, 0) << len;
    const auto flipped = static_cast<std::uint16_t>(crc ^ (1u << (len % 16)));
    EXPECT_FALSE(CRCOK(payload + HEX4(flipped).str())) << len;
  }
}

TEST(Hex, Hex4) {
  EXPECT_EQ(HEX4(0).str(), "0000");
  EXPECT_EQ(HEX4(0xC7BC).str(), "C7BC");
  EXPECT_EQ(HEX4(0xFFFF).str(), "FFFF");
  EXPECT_EQ(HEX4(0x0A0B).str(), "0A0B");
}

TEST(Hex, HexToByte) {
  struct Case {
    std::string text;
    int value;
  } cases[] = {
      {"7F", 127},
      {"FF", 255},
      {"0A", 10},
      {"00", 0},
      {"A0", 160},
      {"7FZZ", 127},  // further characters ignored
      // Outside the hex digit set the field does not convert and reads 0.
      {"ff", 0},
      {"G0", 0},
      {"0G", 0},
      {"  ", 0},
      {"-1", 0},
      {std::string("\xFF\xFF"), 0},
      {"7", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HEXTOBYTE(c.text), c.value) << '"' << c.text << '"';
}

TEST(Hex, ChkHex) {
  EXPECT_TRUE(CHKHEX(""));
  EXPECT_TRUE(CHKHEX("0123456789ABCDEF"));
  EXPECT_FALSE(CHKHEX("12G4"));
  EXPECT_FALSE(CHKHEX("abcd"));
  EXPECT_FALSE(CHKHEX(" 123"));
}

}  // namespace
