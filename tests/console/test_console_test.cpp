/*
 * Checks the scripted console's virtual clock, key queue and screen through the CRT-style calls.
 * Those calls take no console argument, so each test constructs its TestConsole first and they act
 * on it. Time moves only when a call waits or polls in vain, and on_tick runs as it does.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "crt.h"
#include "test_console.h"

namespace {

TEST(TestConsole, DelayAdvancesTheClockAndTicksOnce) {
  console::TestConsole tc;
  std::vector<long> ticks;
  tc.on_tick = [&] { ticks.push_back(tc.now_ms()); };
  EXPECT_EQ(tc.now_ms(), 0);
  DELAYMS(250);
  DELAYMS(0);
  EXPECT_EQ(tc.now_ms(), 250);
  // The hook runs after the clock has moved, so the first entry is 250, not 0; the zero delay adds
  // the second.
  EXPECT_EQ(ticks, (std::vector<long>{250, 250}));
}

TEST(TestConsole, PollingForKeysMakesVirtualProgress) {
  console::TestConsole tc;
  int ticks = 0;
  tc.on_tick = [&] { ++ticks; };
  EXPECT_FALSE(KEYAVAIL());
  EXPECT_FALSE(KEYAVAIL());
  EXPECT_EQ(tc.now_ms(), 2);
  EXPECT_EQ(ticks, 2);
  tc.push_keys("ab");
  EXPECT_TRUE(KEYAVAIL());  // a waiting key costs no time
  EXPECT_EQ(tc.now_ms(), 2);
  EXPECT_EQ(READKEY(), 'a');
  EXPECT_EQ(READKEY(), 'b');
  EXPECT_EQ(ticks, 2);
}

TEST(TestConsole, TimedKeysArriveWhenTheClockGetsThere) {
  console::TestConsole tc;
  tc.push_key_at(40, 'y');
  tc.push_key_at(40, 'z');  // same time: push order
  tc.push_key_at(10, 'x');
  long polls = 0;
  while (!KEYAVAIL()) ++polls;
  EXPECT_EQ(tc.now_ms(), 10);
  EXPECT_EQ(polls, 9);  // the tenth poll advanced to 10 and found the key
  EXPECT_EQ(READKEY(), 'x');
  EXPECT_EQ(READKEY(), 'y');
  // READKEY itself waited from 10 to 40 for 'y'; 'z' was due by then and costs nothing more.
  EXPECT_EQ(tc.now_ms(), 40);
  EXPECT_EQ(READKEY(), 'z');
  EXPECT_EQ(tc.now_ms(), 40);
}

TEST(TestConsole, TickHookCanDeliverKeys) {
  console::TestConsole tc;
  tc.on_tick = [&] {
    // The equality needs the wait to stop at exactly 500; a step past it would deliver no key.
    if (tc.now_ms() == 500) tc.push_keys("\r");
  };
  EXPECT_EQ(READKEY(), '\r');
  EXPECT_EQ(tc.now_ms(), 500);
}

TEST(TestConsole, ReadKeyThatWaitsForeverFails) {
  console::TestConsole tc;
  EXPECT_EQ(tc.read_key_limit_ms(), 10L * 60 * 1000);
  tc.set_read_key_limit_ms(1000);
  try {
    READKEY();
    FAIL() << "READKEY returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "READKEY waited forever");
  }
  EXPECT_EQ(tc.now_ms(), 1000);
}

TEST(TestConsole, ScreenAndBells) {
  console::TestConsole tc;
  SETWINDOW(1, 3, 79, 23);
  WRITESTR("abc\x07");
  WRITELN();
  WRITEREAL(295.5, 6, 2);
  EXPECT_EQ(tc.bells(), 1);
  EXPECT_EQ(tc.row(3).substr(0, 4), "abc ");
  // Counted from the window's top: its row 2 is screen row 4.
  EXPECT_EQ(tc.screen().cursor_y(), 2);
  // 3 + 21 newlines separate 25 rows, with trailing blanks dropped.
  EXPECT_EQ(tc.dump(), "\n\nabc\n295.50" + std::string(21, '\n'));
}

}  // namespace
