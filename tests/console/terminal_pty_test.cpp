// The terminal backend on a real pty: what reaches the terminal, and keys
// from it. Waits are bounded and generous; nothing here sleeps on purpose.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "terminal_backend.h"

namespace {

using namespace std::chrono_literals;

// Collects everything the terminal side of the pty receives.
class PtyReader {
 public:
  explicit PtyReader(int master) : master_(master), thread_([this] { run(); }) {}
  ~PtyReader() {
    stop_ = true;
    thread_.join();
  }
  // True once NEEDLE has arrived (within a few seconds).
  bool wait_for(const std::string& needle) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return data_.find(needle) != std::string::npos; });
  }
  std::string data() {
    std::lock_guard lock(mutex_);
    return data_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      data_.append(buf, static_cast<std::size_t>(n));
      cv_.notify_all();
    }
  }

  int master_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string data_;
  std::thread thread_;
};

class TerminalPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "C.UTF-8", 1);  // the glyphs go out as UTF-8
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    reader_ = std::make_unique<PtyReader>(master_);
    out_ = fdopen(dup(slave_), "w");
    ASSERT_NE(out_, nullptr);
    console::TerminalOptions options;
    options.out = out_;
    options.key_fd = slave_;
    options.keys_from_terminal = true;
    options.term = "xterm";
    auto backend = std::make_unique<console::TerminalBackend>(options);
    terminal_ = backend.get();
    con_ = std::make_unique<console::Console>(std::move(backend));
  }
  void TearDown() override {
    con_.reset();
    reader_.reset();
    if (out_) std::fclose(out_);
    close(slave_);
    close(master_);
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // The next key, waiting a bounded time for it; -1 when none came.
  int next_key() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!con_->key_avail())
      if (std::chrono::steady_clock::now() > deadline) return -1;
    return con_->read_key();
  }

  void resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
    raise(SIGWINCH);  // the pty is not our controlling terminal: no signal of its own
  }

  int master_ = -1, slave_ = -1;
  std::FILE* out_ = nullptr;
  std::unique_ptr<PtyReader> reader_;
  console::TerminalBackend* terminal_ = nullptr;
  std::unique_ptr<console::Console> con_;
};

TEST_F(TerminalPtyTest, ControlBytesReachTheTerminalOnlyAsGlyphs) {
  con_->screen().goto_xy(10, 3);
  con_->screen().write(std::string("A\x01\x1b\x7f\x0c\x00\x9b\xdbZ", 9));
  con_->delay_ms(0);                              // a wait point: drawn now
  EXPECT_TRUE(reader_->wait_for("\x1b[?1049h"));  // alternate screen
  for (const char* glyph : {"A", "\u263A", "\u2190", "\u2302", "\u2640", "\u00A2", "\u2588", "Z"})
    EXPECT_TRUE(reader_->wait_for(glyph)) << glyph;
  con_->shutdown();
  EXPECT_TRUE(reader_->wait_for("\x1b[?1049l"));  // alternate screen left
  const std::string seen = reader_->data();
  for (char raw : {'\x01', '\x7f', '\x0c', '\x07', '\0'})
    EXPECT_EQ(seen.find(raw), std::string::npos) << "raw byte " << static_cast<int>(raw);
}

// The title: the terminal's own saved before ours and put back at the end;
// printable ASCII only, so nothing in it can end the string early or reach
// the terminal as a control.
TEST_F(TerminalPtyTest, TheTitleIsSavedSetAndPutBack) {
  con_->delay_ms(0);
  con_->set_title(std::string("on /dev/x\x07\x1b\\\x9c\xc3\xa9y: waiting"));
  con_->set_title(std::string("on /dev/x\x07\x1b\\\x9c\xc3\xa9y: waiting"));  // the same: not sent again
  EXPECT_TRUE(reader_->wait_for("\x1b]2;on /dev/x\\y: waiting\x07"));
  con_->shutdown();
  EXPECT_TRUE(reader_->wait_for("\x1b[?1049l"));
  const std::string seen = reader_->data();
  const auto push = seen.find("\x1b[22;0t"), set = seen.find("\x1b]2;"), pop = seen.find("\x1b[23;0t");
  ASSERT_NE(push, std::string::npos) << seen;
  ASSERT_NE(pop, std::string::npos) << seen;
  EXPECT_LT(push, set);
  EXPECT_LT(set, pop);
  EXPECT_EQ(seen.find("\x1b]2;", set + 1), std::string::npos) << "sent twice";
  con_->set_title("after the end");
  EXPECT_EQ(reader_->data().find("after the end"), std::string::npos);
}

TEST_F(TerminalPtyTest, BellSoundsOnTheTerminal) {
  con_->delay_ms(0);
  con_->screen().write("\x07");
  EXPECT_TRUE(reader_->wait_for("\x07"));
}

TEST_F(TerminalPtyTest, KeySequencesBecomePcKeys) {
  type("\x1bOA");  // Up in keypad mode
  EXPECT_EQ(next_key(), 0);
  EXPECT_EQ(next_key(), 0x48);
  type("\x1bOP");  // F1
  EXPECT_EQ(next_key(), 0);
  EXPECT_EQ(next_key(), 0x3B);
  type("q\r\x7f\x09");
  EXPECT_EQ(next_key(), 'q');
  EXPECT_EQ(next_key(), 0x0D);
  EXPECT_EQ(next_key(), 0x08);
  EXPECT_EQ(next_key(), 0x09);
  type("\x1bx");  // Alt+x
  EXPECT_EQ(next_key(), 0);
  EXPECT_EQ(next_key(), 0x2D);
  type("\x1b");  // a lone ESC
  EXPECT_EQ(next_key(), 0x1B);
}

TEST_F(TerminalPtyTest, TooSmallShowsANoticeUntilTheScreenFitsAgain) {
  con_->screen().write("top left");
  con_->delay_ms(0);
  EXPECT_TRUE(reader_->wait_for("top left"));
  resize(10, 40);
  con_->screen().goto_xy(1, 20);
  con_->screen().write("hidden");
  con_->delay_ms(0);
  EXPECT_TRUE(terminal_->too_small());
  // Broken at blanks to fit 39 columns.
  EXPECT_TRUE(reader_->wait_for("terminal is 40x10; needs 80x24 or more"));
  EXPECT_TRUE(reader_->wait_for("(resize to continue)"));
  type("k");  // keys still come meanwhile
  EXPECT_EQ(next_key(), 'k');
  const std::size_t notice_end = reader_->data().size();
  resize(25, 80);
  con_->delay_ms(0);
  EXPECT_FALSE(terminal_->too_small());
  EXPECT_TRUE(reader_->wait_for("hidden"));
  const std::string after = reader_->data().substr(notice_end);
  EXPECT_NE(after.find("top left"), std::string::npos) << "the whole screen is drawn again";
  EXPECT_EQ(reader_->data().substr(0, notice_end).find("hidden"), std::string::npos);
}

// Going on after a stop it did not see coming (SIGSTOP, then SIGCONT), the
// program draws the whole screen again: the shell may have written over it.
TEST_F(TerminalPtyTest, GoingOnAfterAStopDrawsTheWholeScreen) {
  con_->screen().write("top left");
  con_->delay_ms(0);
  ASSERT_TRUE(reader_->wait_for("top left"));
  con_->delay_ms(0);
  const std::size_t drawn = reader_->data().size();
  raise(SIGCONT);
  con_->screen().goto_xy(1, 20);
  con_->screen().write("new row");
  con_->delay_ms(0);
  ASSERT_TRUE(reader_->wait_for("new row"));
  EXPECT_NE(reader_->data().find("top left", drawn), std::string::npos) << "only the change was drawn";
}

TEST(SizeNotice, SaysWhatIsNeededAndBreaksAtBlanks) {
  EXPECT_EQ(console::size_notice(80, 23), "terminal is 80x23; needs 80x24 or more (resize to continue)");
  struct Case {
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {79, {"terminal is 80x23; needs 80x24 or more (resize to continue)"}},
      {30, {"terminal is 80x23; needs 80x24", "or more (resize to continue)"}},
      {12, {"terminal is", "80x23; needs", "80x24 or", "more (resize", "to continue)"}},
      {4,
       {"term", "inal", "is", "80x2", "3;", "need", "s", "80x2", "4 or", "more", "(res", "ize", "to", "cont",
        "inue", ")"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(console::wrap_notice(console::size_notice(80, 23), c.width), c.lines) << c.width;
}

// TITLE on row 1, ROW24 on row 24, "footer" on row 25, then the window set
// to rows 3-23 as the program sets it.
void fixed_rows(console::Screen& s, const std::string& title, const std::string& row24) {
  s.write(title);
  s.goto_xy(1, 24);
  s.write(row24);
  s.goto_xy(1, 25);
  s.write("footer");
  s.set_window(1, 3, 79, 23);
}

// On 24 rows: rows 1-23 where they are, row 25 on the terminal's last row,
// row 24 nowhere; a window that scrolls does so as on 25 rows.
TEST_F(TerminalPtyTest, TwentyFourRowsLeaveOutRowTwentyFour) {
  resize(24, 80);
  auto& s = con_->screen();
  fixed_rows(s, "title", "left out");
  for (int i = 0; i < 30; ++i) {
    s.write("row " + std::to_string(100 + i));
    s.end_line();
    if (i == 24) con_->delay_ms(0);  // the rows after it scroll on the terminal
  }
  con_->delay_ms(0);
  EXPECT_FALSE(terminal_->too_small());
  EXPECT_TRUE(reader_->wait_for("\x1b[24;1Hfooter"));
  EXPECT_TRUE(reader_->wait_for("row 129"));
  EXPECT_TRUE(reader_->wait_for("\x1b[1;1Htitle"));
  EXPECT_EQ(reader_->data().find("left out"), std::string::npos);
  EXPECT_EQ(reader_->data().find("\x1b[25;"), std::string::npos) << "nothing below row 24";
  // Scrolled rows go out through the scrolling region of rows 3-23.
  EXPECT_NE(reader_->data().find("\x1b[3;23r"), std::string::npos);
  resize(23, 80);
  con_->delay_ms(0);
  EXPECT_TRUE(terminal_->too_small());
  EXPECT_TRUE(reader_->wait_for("terminal is 80x23; needs 80x24 or more (resize to continue)"));
}

// Leaving, the last screen goes into the normal screen as lines of text:
// 25 of them, or the 24 shown on a 24-row terminal.
TEST_F(TerminalPtyTest, TheLastScreenStaysOnTheNormalScreen) {
  for (int rows : {25, 24}) {
    SCOPED_TRACE(rows);
    if (rows == 24) {
      TearDown();
      SetUp();
      resize(24, 80);
    }
    auto& s = con_->screen();
    fixed_rows(s, "title   ", "row 24");
    s.write(std::string("\x01\xdb end  "));
    s.end_line();
    s.write("not drawn yet");
    con_->shutdown();
    ASSERT_TRUE(reader_->wait_for("\x1b[?1049l"));
    ASSERT_TRUE(reader_->wait_for("footer\r\n"));
    const std::string seen = reader_->data();
    std::string expected = "title\r\n\r\n\u263A\u2588 end\r\nnot drawn yet\r\n";
    for (int y = 5; y <= 23; ++y) expected += "\r\n";
    if (rows == 25) expected += "row 24\r\n";
    expected += "footer\r\n";
    const std::size_t left = seen.find("\x1b[?1049l");
    const std::size_t from = seen.find(expected, left);
    EXPECT_NE(from, std::string::npos) << seen.substr(left);
    // After the lines no more drawing: no cursor movement, clearing or region.
    if (from != std::string::npos) {
      const std::string rest = seen.substr(from + expected.size());
      EXPECT_FALSE(std::regex_search(rest, std::regex("\x1b\\[[0-9;]*[HJr]"))) << rest;
    }
  }
}

// A data row scrolled in at the bottom of the window goes out as its
// characters and a line end, whatever number of rows came between drawings.
TEST_F(TerminalPtyTest, AScrolledRowCostsItsTextAndALineEnd) {
  auto& s = con_->screen();
  s.set_window(1, 3, 79, 23);
  auto row = [](int i) {
    char text[40];
    std::snprintf(text, sizeof text, "%2d:   %6.2f K   %10.3f Hz", i % 12 + 1, 200 + i * 0.25, 4000 + i * 0.125);
    return std::string(text);
  };
  for (int i = 0; i < 30; ++i) {  // the window full and scrolling
    s.write(row(i));
    s.end_line();
  }
  con_->delay_ms(0);
  ASSERT_TRUE(reader_->wait_for(row(29).substr(3)));
  for (int per_drawing : {1, 3}) {
    s.write(row(per_drawing));  // the scrolling region is set up once, before the rows counted
    s.end_line();
    con_->delay_ms(0);
    ASSERT_TRUE(reader_->wait_for(row(per_drawing).substr(3) + "\r\n"));
    const std::size_t before = reader_->data().size();
    int first = 1000 * per_drawing, rows = 60;
    for (int i = first; i < first + rows; ++i) {
      s.write(row(i));
      s.end_line();
      if ((i + 1) % per_drawing == 0) con_->delay_ms(0);
    }
    con_->delay_ms(0);
    ASSERT_TRUE(reader_->wait_for(row(first + rows - 1).substr(3) + "\r\n"));
    const std::size_t bytes = reader_->data().size() - before;
    EXPECT_LE(bytes, static_cast<std::size_t>(rows) * (row(0).size() + 2)) << per_drawing << " rows per drawing";
  }
}

// Rows that fill the window's last empty rows and rows that scroll it, all
// since one drawing: the terminal still receives them in the order written
// (a log of the terminal's output reads as the program wrote it).
TEST_F(TerminalPtyTest, RowsReachTheTerminalInTheOrderWritten) {
  auto& s = con_->screen();
  s.set_window(1, 3, 79, 23);
  auto row = [](int i) { return "row " + std::to_string(1000 + i) + " end"; };
  for (int i = 0; i < 17; ++i) {
    s.write(row(i));
    s.end_line();
  }
  con_->delay_ms(0);
  ASSERT_TRUE(reader_->wait_for(row(16)));
  const std::size_t before = reader_->data().size();
  for (int i = 17; i < 25; ++i) {  // four fill rows 20 to 23, four scroll
    s.write(row(i));
    s.end_line();
  }
  con_->delay_ms(0);
  ASSERT_TRUE(reader_->wait_for(row(24)));
  const std::string out = reader_->data().substr(before);
  std::size_t at = 0;
  for (int i = 17; i < 25; ++i) {
    const std::size_t found = out.find(row(i), at);
    ASSERT_NE(found, std::string::npos) << row(i) << " after " << at << " in " << out;
    at = found;
  }
}

TEST(TerminalWithoutAlternateScreen, LeavesTheCursorBelowTheScreen) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  {
    PtyReader reader(master);
    std::FILE* out = fdopen(dup(slave), "w");
    console::TerminalOptions options;
    options.out = out;
    options.key_fd = slave;
    options.term = "vt100";
    {
      console::Console con(std::make_unique<console::TerminalBackend>(options));
      con.screen().goto_xy(1, 25);
      con.screen().write("footer");
      con.delay_ms(0);
      EXPECT_TRUE(reader.wait_for("footer"));
    }
    // The last cursor movement goes to row 25, and a line end follows: the
    // shell's prompt comes on a fresh line below the screen.
    ASSERT_TRUE(reader.wait_for("\r\n"));  // nothing drawn before ends a line
    const std::string seen = reader.data();
    std::smatch m;
    std::string last_row;
    const std::regex cup("\x1b\\[([0-9]+);[0-9]+H");
    for (auto it = seen.cbegin(); std::regex_search(it, seen.cend(), m, cup); it = m[0].second) last_row = m[1];
    EXPECT_EQ(last_row, "25");
    EXPECT_EQ(seen.substr(seen.size() - 2), "\r\n");
    EXPECT_EQ(seen.find('\0'), std::string::npos) << "no padding";
    std::fclose(out);
  }
  close(slave);
  close(master);
}

TEST(TerminalTypes, ThoseThatCannotAddressTheCursorAreRefused) {
  for (const char* term : {"dumb", "no-such-terminal-type"}) {
    console::TerminalOptions options;
    options.out = stdout;
    options.key_fd = -1;
    options.keys_from_terminal = false;
    options.term = term;
    EXPECT_THROW(console::TerminalBackend backend(options), std::runtime_error) << term;
  }
}

}  // namespace
