// The tests' own helpers, where a fault would hide a fault of the program:
// a folder left behind, a pty that echoes or blocks, an event at the wrong
// moment or twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clock_events.h"
#include "files.h"
#include "pseudo_terminal.h"
#include "test_console.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ClockEvents;
using testing_support::Pty;
using testing_support::PtyOptions;
using testing_support::TempDir;

// Gone with all in it, also when a test took the rights away from it.
TEST(TempDir, RemovesItselfWithWhatIsInIt) {
  for (const mode_t mode : {0700, 0500, 0}) {
    std::string path;
    {
      TempDir dir;
      path = dir.path();
      EXPECT_EQ(dir.write("a", "text"), dir.file("a"));
      EXPECT_EQ(testing_support::read_file(dir / "a"), "text");
      fs::create_directories(dir.file("sub/deeper"));
      EXPECT_EQ(testing_support::read_file(dir.write("sub/deeper/b", std::string("\0\r\n", 3))),
                std::string("\0\r\n", 3));
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    EXPECT_FALSE(fs::exists(path)) << path << " left behind, mode " << mode;
  }
}

TEST(TempDir, EachOneIsNew) {
  TempDir a, b;
  EXPECT_NE(a.path(), b.path());
  EXPECT_TRUE(fs::is_directory(a.path()));
  EXPECT_TRUE(fs::is_empty(a.path()));
}

// Bytes each way as they are: a raw pty neither echoes nor edits lines nor
// turns CR into LF; a plain one keeps the terminal's line discipline.
TEST(Pty, RawOrWithTheLineDiscipline) {
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "plain");
    Pty pty(PtyOptions{.raw = raw});
    ASSERT_FALSE(pty.path.empty());
    EXPECT_EQ((pty.attr().c_lflag & (ICANON | ECHO)) != 0, !raw);
    const int program = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(program, 0);
    ASSERT_TRUE(pty.write_all("AB\r"));
    char buf[8] = {};
    if (raw) {
      ASSERT_EQ(::read(program, buf, sizeof buf), 3);
      EXPECT_EQ(std::string(buf, 3), "AB\r");
      EXPECT_FALSE(pty.read_byte(std::chrono::milliseconds(50))) << "echoed";
    } else {
      ASSERT_EQ(::read(program, buf, sizeof buf), 3);
      EXPECT_EQ(std::string(buf, 3), "AB\n");
      EXPECT_EQ(pty.read_byte(), 'A') << "the echo";
    }
    ASSERT_EQ(::write(program, "Z", 1), 1);
    std::optional<char> c;
    while ((c = pty.read_byte(std::chrono::milliseconds(500))) && *c != 'Z') {
    }
    EXPECT_EQ(c, 'Z');
    ::close(program);
  }
}

// A master that never blocks: a test that stops reading cannot hang on a
// full pty, and write_all gives up in bounded time.
TEST(Pty, ANonblockingMasterGivesUpWhenFull) {
  Pty pty(PtyOptions{.raw = true, .nonblocking_master = true});
  ASSERT_FALSE(pty.path.empty());
  EXPECT_FALSE(pty.write_all(std::string(1 << 20, 'x'), std::chrono::milliseconds(300)));
}

TEST(Pty, TheWindowSizeAsAsked) {
  Pty pty(PtyOptions{.rows = 25, .columns = 80});
  ASSERT_FALSE(pty.path.empty());
  winsize ws{};
  ASSERT_EQ(::ioctl(pty.slave, TIOCGWINSZ, &ws), 0);
  EXPECT_EQ(ws.ws_row, 25);
  EXPECT_EQ(ws.ws_col, 80);
}

// Closed, the port is gone: the program sees the hang-up.
TEST(Pty, ClosedThePortHangsUp) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  const int program = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(program, 0);
  pty.close();
  EXPECT_EQ(pty.master, -1);
  char c;
  EXPECT_LE(::read(program, &c, 1), 0);
  ::close(program);
}

// Each event once, at the first step of the clock at or after its time (a
// late one at once), before what on_tick did already, which goes on at
// every step.
TEST(ClockEvents, EachOnceAtItsTimeBeforeWhatTickedAlready) {
  console::TestConsole con;
  std::vector<std::string> seen;
  con.on_tick = [&] { seen.push_back("tick " + std::to_string(con.now_ms())); };
  ClockEvents events(con);
  events.at(10, [&] { seen.push_back("at 10"); });
  events.at(5, [&] { seen.push_back("at 5"); });
  events.at(12, [&] { seen.push_back("at 12"); });
  EXPECT_EQ(events.pending(), 3);
  con.delay_ms(4);
  con.delay_ms(3);   // 7: the one at 5 is late, it runs now
  con.delay_ms(3);   // 10
  con.delay_ms(10);  // 20: the one at 12
  con.delay_ms(10);
  EXPECT_EQ(seen, (std::vector<std::string>{"tick 4", "at 5", "tick 7", "at 10", "tick 10", "at 12", "tick 20",
                                            "tick 30"}));
  EXPECT_EQ(events.pending(), 0);
  events.at(1000, [] {});
  EXPECT_EQ(events.pending(), 1) << "one that never ran is told";
  con.on_tick = nullptr;
}

}  // namespace
