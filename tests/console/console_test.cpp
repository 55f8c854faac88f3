#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "console.h"
#include "crt.h"
#include "wait_point.h"
#include "test_console.h"

namespace {

using pc::waited::line;

// A backend that counts what the console asks of it: looks (a wait of 0 ms,
// which sees everything ready) apart from sleeps. Keys are handed over one
// per take once `keys_after_waits` sleeps have passed. A sleep reports the
// next of `sleeps_see`, then, with a bound, sleeps it and reports nothing,
// and without one reports everything ready.
struct FakeBackend : console::Backend {
  int presents = 0, waits = 0, looks = 0, shutdowns = 0, bells = 0;
  std::string keys;
  int keys_after_waits = 0;
  bool ended = false;
  std::deque<unsigned> sleeps_see;
  std::function<void()> on_sleep;

  void present(const console::Screen&) override { ++presents; }
  void bell() override { ++bells; }
  void take_keys(std::deque<unsigned char>& out, bool) override {
    if (waits < keys_after_waits || keys.empty()) return;
    out.push_back(static_cast<unsigned char>(keys.front()));
    keys.erase(0, 1);
  }
  bool input_ended() const override { return ended; }
  unsigned wait(int ms, unsigned, bool (*)()) override {
    if (ms == 0) {
      ++looks;
      return pc::waited::all;
    }
    ++waits;
    if (on_sleep) on_sleep();
    if (!sleeps_see.empty()) {
      const unsigned seen = sleeps_see.front();
      sleeps_see.pop_front();
      return seen;
    }
    if (ms < 0) return pc::waited::all;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
  }
  void shutdown(const console::Screen&) override { ++shutdowns; }
};

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() : console_(std::unique_ptr<console::Backend>(fake_ = new FakeBackend)) {}
  ~ConsoleTest() override { console::set_idle_probe(nullptr); }

  FakeBackend* fake_;
  console::Console console_;
};

TEST_F(ConsoleTest, DrawsOnlyWhereTheProgramWaits) {
  console_.screen().write("many characters\nand lines");
  console_.screen().end_line();
  EXPECT_EQ(fake_->presents, 0);

  fake_->keys = "k";
  EXPECT_TRUE(console_.key_avail());  // a key waits: no drawing, no sleep
  EXPECT_EQ(fake_->presents, 0);
  EXPECT_EQ(fake_->waits, 0);
  EXPECT_EQ(console_.read_key(), 'k');
  EXPECT_EQ(fake_->presents, 0);

  EXPECT_FALSE(console_.key_avail());  // nothing pending: draw, but no sleep yet
  EXPECT_EQ(fake_->presents, 1);
  EXPECT_EQ(fake_->waits, 0);
  EXPECT_FALSE(console_.key_avail());  // nothing new either: sleep once
  EXPECT_EQ(fake_->presents, 2);
  EXPECT_EQ(fake_->waits, 1);

  console_.delay_ms(0);
  EXPECT_EQ(fake_->presents, 3);
  EXPECT_EQ(fake_->waits, 1);
}

// The prompt and the loop that throws away keys typed before it: the check
// that draws the prompt must not sleep, or a key typed once the prompt shows
// would be thrown away too.
TEST_F(ConsoleTest, CheckThatDrawsNewOutputDoesNotSleep) {
  console_.screen().write("PRESS ANY KEY");
  fake_->keys = "k";
  fake_->keys_after_waits = 1;  // typed after the prompt became visible
  while (console_.key_avail()) console_.read_key();
  EXPECT_EQ(fake_->waits, 0);
  EXPECT_EQ(console_.read_key(), 'k');
}

TEST_F(ConsoleTest, KeyAvailConsumesNothing) {
  fake_->keys = "ab";
  EXPECT_TRUE(console_.key_avail());
  EXPECT_TRUE(console_.key_avail());
  EXPECT_EQ(console_.read_key(), 'a');
  EXPECT_EQ(console_.read_key(), 'b');
}

TEST_F(ConsoleTest, ScanCodeWaitsAfterTheNul) {
  fake_->keys = std::string("\0\x48", 2);
  EXPECT_EQ(console_.read_key(), 0);
  EXPECT_TRUE(console_.key_avail());
  EXPECT_EQ(console_.read_key(), 0x48);
}

TEST_F(ConsoleTest, ReadKeyWaitsUntilAKeyAndIgnoresTheIdleProbe) {
  console::set_idle_probe([] { return true; });  // lines pending the whole time
  fake_->keys = "x";
  fake_->keys_after_waits = 3;
  EXPECT_EQ(console_.read_key(), 'x');
  EXPECT_EQ(fake_->waits, 3);
  EXPECT_EQ(fake_->presents, 3);
}

TEST_F(ConsoleTest, BusyProbeKeepsKeyAvailFromSleeping) {
  bool busy = true;
  console::set_idle_probe([&busy] { return busy; });
  EXPECT_FALSE(console_.key_avail());
  EXPECT_EQ(fake_->presents, 1);  // still drawn
  EXPECT_EQ(fake_->waits, 0);
  busy = false;
  EXPECT_FALSE(console_.key_avail());
  EXPECT_EQ(fake_->waits, 1);
}

// A burst of lines is drawn on its first check and then every eighth, while
// every check still looks at the keys.
TEST_F(ConsoleTest, ABurstIsDrawnEveryEighthCheckAndKeysSeenAtOnce) {
  console::set_idle_probe([] { return true; });
  for (int i = 0; i < 17; ++i) {
    console_.screen().write("row");
    console_.screen().end_line();
    EXPECT_FALSE(console_.key_avail());
  }
  EXPECT_EQ(fake_->presents, 3);  // checks 1, 9 and 17
  EXPECT_EQ(fake_->waits, 0);
  fake_->keys = "\x1b";
  EXPECT_TRUE(console_.key_avail());
  EXPECT_EQ(console_.read_key(), 0x1B);
}

// The serial line is served inside the sleep: bytes that make no line keep
// the check asleep, without a return or a drawing between them; the bytes
// after which a line waits end it.
TEST_F(ConsoleTest, ASleepingCheckSleepsOnUntilTheLineBringsALine) {
  bool line_waiting = false;
  console::set_idle_probe([&line_waiting] { return line_waiting; });
  fake_->sleeps_see = {line, line, line};
  fake_->on_sleep = [&] { line_waiting = fake_->waits == 3; };
  EXPECT_FALSE(console_.key_avail());
  EXPECT_EQ(fake_->waits, 3);
  EXPECT_EQ(fake_->presents, 1);
  EXPECT_EQ(fake_->looks, 0) << "the sleep looked at the keys";
}

// At the line's pace: the sleep that ended on a line looked at the keys, so
// the check that draws the line's row looks no more; after anything else (a
// delay here) new output is looked at first, so keys typed before it count.
TEST_F(ConsoleTest, TheRowAfterASleepIsDrawnWithoutAnotherLook) {
  bool line_waiting = false;
  console::set_idle_probe([&line_waiting] { return line_waiting; });
  fake_->sleeps_see = {line};
  fake_->on_sleep = [&] { line_waiting = true; };
  EXPECT_FALSE(console_.key_avail());
  line_waiting = false;  // the program has read it
  console_.screen().write("row");
  console_.screen().end_line();
  EXPECT_FALSE(console_.key_avail());
  EXPECT_EQ(fake_->looks, 0);
  EXPECT_EQ(fake_->waits, 1);
  EXPECT_EQ(fake_->presents, 2);

  console_.delay_ms(0);
  console_.screen().write("prompt");
  EXPECT_FALSE(console_.key_avail());
  EXPECT_EQ(fake_->looks, 1);
  EXPECT_EQ(fake_->waits, 1);
}

// A wait that comes back with nothing before its own deadline was cut short
// by a bound from outside (a duty of the watch falling due): that is a wait
// point, and the watch runs, as it does when the wait ends.
int g_watched = 0;
TEST_F(ConsoleTest, AWaitCutShortFromOutsideRunsTheWatch) {
  pc::set_wait_watch([] { ++g_watched; });
  g_watched = 0;
  fake_->sleeps_see = {0, 0};
  EXPECT_FALSE(console_.key_avail());
  EXPECT_EQ(fake_->waits, 3) << "two cut short, then one that ended the check";
  EXPECT_EQ(g_watched, 4) << "at the check, after each wait cut short, and at its end";
  pc::set_wait_watch(nullptr);
}

// A delay lasts its time through whatever the line brings.
TEST_F(ConsoleTest, DelaySleepsThroughTheLinesBytes) {
  fake_->sleeps_see = {line, line, line | pc::waited::signal};
  const auto start = std::chrono::steady_clock::now();
  console_.delay_ms(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(fake_->waits, 4) << "three early returns and the rest of the time";
  EXPECT_EQ(fake_->presents, 1);
}

TEST_F(ConsoleTest, DelaySleepsTheRealTime) {
  const auto start = std::chrono::steady_clock::now();
  console_.delay_ms(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(fake_->presents, 1);
}

TEST_F(ConsoleTest, BellGoesToTheBackendAndShutdownHappensOnce) {
  console_.screen().write("\x07");
  EXPECT_EQ(fake_->bells, 1);
  console_.shutdown();
  console_.shutdown();
  EXPECT_EQ(fake_->shutdowns, 1);
}

TEST(ConsoleInstall, CrtTalksToTheInstalledConsoleAndTestConsolesStackOnIt) {
  auto* fake = new FakeBackend;
  console::Console& installed = console::install(std::unique_ptr<console::Backend>(fake));
  EXPECT_EQ(&console::current(), &installed);
  EXPECT_EQ(&console::install_default(), &installed);  // a second install keeps it

  GOTOXY(3, 2);
  WRITESTR("hi");
  WRITEINT(7, 3);
  WRITEREAL(-3.25, 6, 2);
  EXPECT_EQ(installed.screen().row(2).substr(0, 16), "  hi  7 -3.25   ");
  {
    console::TestConsole outer;
    {
      console::TestConsole inner;
      EXPECT_EQ(&console::current(), &inner);
      WRITESTR("inner");
      EXPECT_EQ(inner.row(1).substr(0, 5), "inner");
    }
    EXPECT_EQ(&console::current(), &outer);
    EXPECT_EQ(outer.dump(), std::string(24, '\n'));
  }
  EXPECT_EQ(&console::current(), &installed);

  WRITESTR("end");
  console::shutdown();
  console::shutdown();
  EXPECT_EQ(fake->shutdowns, 1);
}

// After end of input each wait for a key is answered with ESC: the loop that
// throws away waiting keys ends, the next read gets ESC, and a loop polling
// for ESC sees it on its next pass. None of it sleeps.
TEST_F(ConsoleTest, EndOfInputReadsAsOneEscPerWait) {
  fake_->keys = "ab";
  fake_->ended = true;  // the rest of the input has ended already
  std::string thrown;
  while (console_.key_avail()) thrown.push_back(static_cast<char>(console_.read_key()));
  EXPECT_EQ(thrown, "ab");
  EXPECT_EQ(console_.read_key(), 0x1B);  // the prompt's key
  EXPECT_FALSE(console_.key_avail());    // the monitor's first pass
  EXPECT_TRUE(console_.key_avail());     // and its next
  EXPECT_TRUE(console_.key_avail());     // consumes nothing
  EXPECT_EQ(console_.read_key(), 0x1B);
  EXPECT_FALSE(console_.key_avail());
  EXPECT_EQ(fake_->waits, 0);
}

}  // namespace
