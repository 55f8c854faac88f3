#include "screen.h"

#include <gtest/gtest.h>

#include "com1.h"
#include "crt.h"
#include "fake_instrument.h"
#include "ser.h"

namespace {

using testing_support::frame;

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { SETUPSCREEN(); }
  std::string trimmed(int y) const { return testing_support::trimmed_row(con_, y); }

  console::TestConsole con_;
  pc::ScriptedLine line_;
  testing_support::Com1 com1_{line_};
  testing_support::FakeInstrument inst_{line_, con_};
};

const std::string title_row = "VARKENSTOLDE                     DEMO PROGRAM                      TAMBRIXOLE";
const std::string footer_row = "USE COM1:               PRESS <ESC> TO QUIT";

TEST_F(ScreenTest, LayoutToTheColumn) {
  const std::string title = con_.row(1);
  EXPECT_EQ(title.substr(0, 12), "VARKENSTOLDE");
  EXPECT_EQ(title.substr(33, 12), "DEMO PROGRAM");
  EXPECT_EQ(title.substr(67, 10), "TAMBRIXOLE");
  EXPECT_EQ(trimmed(1), title_row);
  EXPECT_EQ(con_.row(25).substr(0, 9), "USE COM1:");
  EXPECT_EQ(con_.row(25).substr(24, 19), "PRESS <ESC> TO QUIT");
  EXPECT_EQ(trimmed(25), footer_row);
  for (int y = 2; y <= 24; ++y) EXPECT_EQ(trimmed(y), "") << y;
  // The cursor waits at the top-left of the output window.
  WRITESTR("X");
  EXPECT_EQ(con_.row(3)[0], 'X');
}

TEST_F(ScreenTest, EscEndsTheLoopWithNoData) {
  con_.push_key_at(5, 'a');
  con_.push_key_at(7, 0x1B);
  MONITOR();
  EXPECT_EQ(CH, 0x1B);
  EXPECT_LT(con_.now_ms(), 20);
}

TEST_F(ScreenTest, ShowsValidDataLinesInOrderAndDropsTheRest) {
  std::string burst;
  for (int i = 1; i <= 12; ++i) {
    char p[32];
    std::snprintf(p, sizeof p, "D %02d %6.2f %8.3f", i, 290.0 + i, 5000.0 + i);
    burst += frame(p) + "\r\n";
    if (i == 4) burst += frame("R0") + "\r\n";            // a reply: dropped
    if (i == 6) burst += "D 07 999.99 9999.9990000\r\n";  // bad check: dropped
  }
  line_.feed(burst);  // 12 data lines faster than they are shown: all wait in the ring
  EXPECT_EQ(frame("R0"), "R05E8E");
  con_.push_key_at(100, 0x1B);
  MONITOR();
  for (int i = 1; i <= 12; ++i) {
    char want[64];
    std::snprintf(want, sizeof want, "%2d:   %6.2f K   %10.3f Hz", i, 290.0 + i, 5000.0 + i);
    EXPECT_EQ(trimmed(2 + i), want) << i;
  }
  EXPECT_EQ(trimmed(15), "");
}

TEST_F(ScreenTest, NonEscKeysAndScanCodesDoNotEndTheLoop) {
  con_.push_keys(std::string("q\0H\r", 4));  // q, then an arrow key's NUL and scan code, Enter
  con_.push_key_at(50, 0x1B);
  MONITOR();
  EXPECT_GE(con_.now_ms(), 50);
}

TEST_F(ScreenTest, RowsScrollInsideTheWindowOnly) {
  for (int i = 0; i < 40; ++i) {
    char p[32];
    std::snprintf(p, sizeof p, "D %02d %6.2f %8.3f", i % 100, 100.0 + i, 1.0 * i);
    inst_.send_at(1 + i, frame(p) + "\r\n");
  }
  con_.push_key_at(500, 0x1B);
  MONITOR();
  EXPECT_EQ(trimmed(1), title_row);
  EXPECT_EQ(trimmed(2), "");
  EXPECT_EQ(trimmed(24), "");
  EXPECT_EQ(trimmed(25), footer_row);
  // 40 rows through a 21-row window: the last row sits on screen row 22
  // (row 23 holds the cursor's fresh line), the first shown is row 20.
  EXPECT_EQ(trimmed(22), "39:   139.00 K       39.000 Hz");
  EXPECT_EQ(trimmed(3), "20:   120.00 K       20.000 Hz");
  EXPECT_EQ(trimmed(23), "");
}

TEST_F(ScreenTest, TextReachingColumn79WrapsToTheNextWindowRow) {
  WRITESTR(std::string(79, 'w') + "z");
  EXPECT_EQ(con_.row(3), std::string(79, 'w') + " ");  // column 80 is outside the window
  EXPECT_EQ(con_.row(4)[0], 'z');
}

}  // namespace
