// The serial driver on the scripted line: bytes are delivered synchronously,
// each one through the UART, the 8259 and vector 0Ch into SERISR.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board.h"
#include "com1.h"
#include "crc.h"
#include "scripted_line.h"
#include "ser.h"
#include "test_console.h"

namespace {

class SerTest : public ::testing::Test {
 protected:
  std::vector<std::string> read_all() {
    std::vector<std::string> lines;
    while (INLINCNT > 0) lines.push_back(READLNSER().str());
    return lines;
  }

  console::TestConsole con_;
  pc::ScriptedLine line_;
  testing_support::Com1 com1_{line_};
};

TEST_F(SerTest, LineEnds) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"AB\r\nCD\n", {"AB", "CD"}},
      {"\n\n", {"", ""}},
      {"\r\r", {"", ""}},
      {"\r\n\n", {"", ""}},  // the second LF follows an LF, not a CR
      {"A\r\n\r\nB\r", {"A", "", "B"}},
      {std::string("\0\x1B\x7F\xFF\r", 5), {std::string("\0\x1B\x7F\xFF", 4)}},
  };
  for (const auto& c : cases) {
    CLOSESER(1);  // a fresh buffer and count for each case
    OPENSER(1);
    line_.feed(c.bytes);
    EXPECT_EQ(INLINCNT, c.lines.size()) << c.bytes;
    EXPECT_EQ(read_all(), c.lines);
    EXPECT_EQ(INLINCNT, 0);
    EXPECT_TRUE(SERINBUF.EMPTY);
  }
}

// Line ends that arrive while the ring is full are counted though their
// bytes are dropped. However many there are, the count must not wrap (a
// wrapped count hides the lines still in the ring), and once the ring is
// empty none of them may be left over to delay the next real line.
TEST_F(SerTest, LineEndsIntoFullRingNeverWrapTheCount) {
  for (const int ends : {65535, 65536, 131072}) {
    CLOSESER(1);
    OPENSER(1);
    line_.feed(std::string(1022, 'x') + "\r");  // one line fills the ring
    line_.feed(std::string(static_cast<std::size_t>(ends), '\r'));
    EXPECT_TRUE(SERINBUF.FULL) << ends;
    EXPECT_EQ(INLINCNT, ser::inlincnt_max) << ends;
    std::string first;
    for (int i = 0; i < 5 && INLINCNT > 0; ++i) first += READLNSER().str();
    EXPECT_EQ(first, std::string(1022, 'x')) << ends;
    EXPECT_EQ(INLINCNT, 0) << ends;
    line_.feed("R0\r");
    EXPECT_EQ(INLINCNT, 1) << ends;
    EXPECT_EQ(READLNSER().str(), "R0") << ends;
    EXPECT_EQ(INLINCNT, 0) << ends;
  }
}

TEST_F(SerTest, EmptyBufferGivesEmptyText) {
  EXPECT_EQ(READLNSER().str(), "");
  EXPECT_EQ(INLINCNT, 0);
}

TEST_F(SerTest, LfAfterCrIsOnlySkippedDirectlyAfterIt) {
  line_.feed("A\r");
  line_.feed("\n");  // still directly after the CR, though in another batch
  line_.feed("B\n");
  EXPECT_EQ(read_all(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(SerTest, FullRingDropsAndResumes) {
  line_.feed(std::string(1023, 'x'));
  EXPECT_FALSE(SERINBUF.FULL);
  line_.feed("y");  // the 1024th character has no slot
  EXPECT_TRUE(SERINBUF.FULL);
  line_.feed("\r");  // dropped, but its line end still counts
  EXPECT_EQ(INLINCNT, 1);

  EXPECT_EQ(READLNSER().str(), std::string(255, 'x'));
  EXPECT_FALSE(SERINBUF.FULL);
  line_.feed("z\r");
  std::string rest;
  for (int i = 0; i < 4; ++i) rest += READLNSER().str();
  EXPECT_EQ(rest, std::string(768, 'x') + "z");
  EXPECT_TRUE(SERINBUF.EMPTY);
}

TEST_F(SerTest, LongLineIsCutAt255AndTheCountKeptForTheRest) {
  line_.feed(std::string(300, 'a') + "\r");
  ASSERT_EQ(INLINCNT, 1);
  EXPECT_EQ(READLNSER().str(), std::string(255, 'a'));
  // The line end is still to come, so the count stays and a caller that reads
  // while INLINCNT > 0 gets the rest at once instead of one line late.
  EXPECT_EQ(INLINCNT, 1);
  EXPECT_EQ(READLNSER().str(), std::string(45, 'a'));
  EXPECT_EQ(INLINCNT, 0);

  line_.feed(std::string(300, 'b') + "\rNEXT\r");
  EXPECT_EQ(read_all(), (std::vector<std::string>{std::string(255, 'b'), std::string(45, 'b'), "NEXT"}));
}

TEST_F(SerTest, LineLengthsAroundTheCap) {
  struct Case {
    int length;
    std::vector<std::size_t> parts;
  } cases[] = {
      {254, {254}},     // 254 characters and the CR: one call
      {255, {255, 0}},  // the CR is the 256th character: it comes alone
      {256, {255, 1}},
      {600, {255, 255, 90}},
  };
  for (const auto& c : cases) {
    CLOSESER(1);
    OPENSER(1);
    line_.feed(std::string(static_cast<std::size_t>(c.length), 'q') + "\r");
    std::vector<std::size_t> got;
    for (const auto& l : read_all()) got.push_back(l.size());
    EXPECT_EQ(got, c.parts) << c.length;
    EXPECT_TRUE(SERINBUF.EMPTY);
  }
}

// The ring wraps after slot 1023: a line lying across the wrap, cut there
// or not, comes out whole. Each start offset puts the wrap at another place
// in the lines (within a short line, a long one and its cut, a line end).
TEST_F(SerTest, LinesAcrossTheRingsWrapComeOutWhole) {
  for (int offset : {0, 1, 700, 1000, 1020, 1022, 1023}) {
    CLOSESER(1);
    OPENSER(1);
    for (int filled = 0; filled < offset;) {  // lines of up to 100 slots move the ring on
      const int n = std::min(100, offset - filled);
      line_.feed(std::string(static_cast<std::size_t>(n - 1), 'o') + "\r");
      read_all();
      filled += n;
    }
    const std::string lng = std::string(200, 'L') + std::string(100, 'M');
    line_.feed("short\r" + lng + "\rD 01 295.50    0.0014F2E\r");
    EXPECT_EQ(read_all(),
              (std::vector<std::string>{"short", lng.substr(0, 255), lng.substr(255), "D 01 295.50    0.0014F2E"}))
        << offset;
    EXPECT_TRUE(SERINBUF.EMPTY);
  }
}

TEST_F(SerTest, CutLineWithNothingMoreWaitingStillCounts) {
  // A line end counted while the ring was full has no CR in the buffer.
  line_.feed(std::string(1023, 'x') + "\r");
  ASSERT_EQ(INLINCNT, 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(READLNSER().length(), 255);
    EXPECT_EQ(INLINCNT, 1);  // more of the line is still waiting
  }
  EXPECT_EQ(READLNSER().str(), "xxx");
  EXPECT_TRUE(SERINBUF.EMPTY);
  EXPECT_EQ(INLINCNT, 0);
}

TEST_F(SerTest, WriteFoldsEveryCharacterIntoCrcout) {
  CRCOUT = 0;
  WRITESER("?");
  EXPECT_EQ(CRCOUT, 0xC7BC);
  WRITELNSER("C7BC");
  EXPECT_EQ(line_.sent(), "?C7BC\r");

  line_.clear_sent();
  WRITELNSER(std::string(255, 'w'));  // no room for the CR in a 255-character text
  EXPECT_EQ(line_.sent(), std::string(255, 'w'));
}

TEST_F(SerTest, OpenProgramsNineSixHundredEightNOne) {
  ASSERT_TRUE(line_.settings().has_value());
  const auto s = *line_.settings();
  EXPECT_EQ(s.baud, 9600);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.parity, 'N');
  EXPECT_EQ(s.stop_bits, 1);
}

// Port accesses of open and close, in order: (write, port, value); reads
// are listed with their port only.
struct Access {
  bool write;
  std::uint16_t port;
  int value;  // -1 for a read
  bool operator==(const Access&) const = default;
};

std::vector<Access> record(const std::function<void()>& body) {
  std::vector<Access> out;
  pc::board().set_trace([&](const pc::IoAccess& a) { out.push_back({a.write, a.port, a.write ? a.value : -1}); });
  body();
  pc::board().set_trace(nullptr);
  return out;
}

TEST(SerPorts, OpenAndCloseTouchTheRegistersInOrder) {
  console::TestConsole con;
  pc::board().reset();
  pc::ScriptedLine line;
  pc::board().attach_line(1, &line);
  outportb(0x3FC, 0x03);  // DTR and RTS up before open
  const std::uint8_t imr = inportb(0x21);

  const auto open = record([] { OPENSER(1); });
  const std::vector<Access> want_open = {
      {false, 0x3FC, -1},  {true, 0x3FC, 0x03},  // OUT2 off
      {true, 0x3FB, 0x83}, {true, 0x3F8, 12},        {true, 0x3F9, 0},    {true, 0x3FB, 0x03},
      {false, 0x21, -1},   {true, 0x21, imr & 0xEF}, {true, 0x3F9, 0x01}, {false, 0x3F8, -1},
      {false, 0x3F9, -1},  {false, 0x3FA, -1},       {false, 0x3FB, -1},  {false, 0x3FC, -1},
      {false, 0x3FD, -1},  {false, 0x3FC, -1},       {true, 0x3FC, 0x0B},  // OUT2 on
  };
  EXPECT_EQ(open, want_open);
  EXPECT_TRUE(SEROPEN);
  EXPECT_EQ(getvect(0x0C), &SERISR);
  EXPECT_TRUE(line.dtr());  // open leaves DTR and RTS as they were
  EXPECT_TRUE(line.rts());

  const long before = con.now_ms();
  const auto close = record([] { CLOSESER(1); });
  EXPECT_GE(con.now_ms() - before, 10);
  const std::vector<Access> want_close = {
      {false, 0x3FC, -1}, {true, 0x3FC, 0x03},  // OUT2 off
      {false, 0x3FC, -1}, {true, 0x3FC, 0x00},  // DTR, RTS down
      {true, 0x21, imr},
  };
  EXPECT_EQ(close, want_close);
  EXPECT_FALSE(SEROPEN);
  EXPECT_FALSE(line.dtr());
  EXPECT_FALSE(line.rts());
  EXPECT_EQ(inportb(0x3F9), 0x01);  // interrupt enable keeps what open wrote

  EXPECT_TRUE(record([] { CLOSESER(1); }).empty());  // closed: nothing happens
  pc::board().attach_line(1, nullptr);
}

TEST(SerPorts, CloseRestoresVectorAndWholeMask) {
  console::TestConsole con;
  struct Case {
    std::uint8_t com, vector, bit;
    std::uint16_t base;
  } cases[] = {{1, 0x0C, 0x10, 0x3F8}, {2, 0x0B, 0x08, 0x2F8}};
  for (const auto& c : cases) {
    pc::board().reset();
    outportb(0x21, 0xFA);
    const INTVECTOR old = getvect(c.vector);
    OPENSER(c.com);
    EXPECT_EQ(SERBASE, c.base);
    EXPECT_EQ(getvect(c.vector), &SERISR);
    EXPECT_EQ(inportb(0x21), 0xFA & ~c.bit);
    outportb(0x21, 0x00);  // somebody else changes other bits meanwhile
    CLOSESER(c.com);
    EXPECT_EQ(getvect(c.vector), old);
    EXPECT_EQ(inportb(0x21), 0xFA);  // the whole mask as found at open
  }
}

TEST(SerPorts, ComTwoReceivesThroughIrqThree) {
  console::TestConsole con;
  pc::board().reset();
  pc::ScriptedLine line2(2);
  pc::board().attach_line(2, &line2);
  OPENSER(2);
  line2.feed("HI\r");
  EXPECT_EQ(INLINCNT, 1);
  EXPECT_EQ(READLNSER().str(), "HI");
  CLOSESER(2);
  pc::board().attach_line(2, nullptr);
}

}  // namespace
