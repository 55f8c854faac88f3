#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "screen.h"

namespace {

using console::Screen;

// Records what the screen reports: bells, and each ended line as the text of
// its row inside the window it was written in.
struct RecordingSink : console::ScreenSink {
  int bells = 0;
  std::vector<std::string> lines;
  void bell() override { ++bells; }
  void line_done(const Screen& s, int y) override {
    std::string text = s.row(y).substr(static_cast<std::size_t>(s.window_left() - 1),
                                       static_cast<std::size_t>(s.window_right() - s.window_left() + 1));
    text.erase(text.find_last_not_of(' ') + 1);
    lines.push_back(text);
  }
};

class ScreenTest : public ::testing::Test {
 protected:
  ScreenTest() { s_.set_sink(&sink_); }

  // Fills the screen with C but for the bottom-right cell: a character
  // there would scroll the whole screen.
  void fill(char c) {
    s_.set_window(1, 1, 80, 25);
    for (int y = 1; y <= 25; ++y) {
      s_.goto_xy(1, y);
      s_.write(std::string(y == 25 ? 79 : 80, c));
    }
  }

  Screen s_;
  RecordingSink sink_;
};

TEST_F(ScreenTest, StartsBlankWithTheWholeScreenAsWindow) {
  EXPECT_EQ(s_.dump(), std::string(24, '\n'));
  EXPECT_EQ(s_.row(1), std::string(80, ' '));
  EXPECT_EQ(s_.row(0), "");
  EXPECT_EQ(s_.row(26), "");
  EXPECT_EQ(s_.window_left(), 1);
  EXPECT_EQ(s_.window_top(), 1);
  EXPECT_EQ(s_.window_right(), 80);
  EXPECT_EQ(s_.window_bottom(), 25);
  EXPECT_EQ(s_.cursor_x(), 1);
  EXPECT_EQ(s_.cursor_y(), 1);
}

TEST_F(ScreenTest, DumpTrimsTrailingBlanksAndKeepsAllRows) {
  s_.goto_xy(3, 2);
  s_.write("ab  ");
  EXPECT_EQ(s_.dump(), "\n  ab" + std::string(23, '\n'));
  EXPECT_EQ(s_.row(2), "  ab" + std::string(76, ' '));
}

TEST_F(ScreenTest, CharacterInLastColumnMovesToNextRowAtOnce) {
  s_.set_window(1, 1, 79, 25);
  s_.write(std::string(78, 'a'));
  EXPECT_EQ(s_.cursor_x(), 79);
  EXPECT_EQ(s_.cursor_y(), 1);
  s_.write("b");  // column 79, the window's last
  EXPECT_EQ(s_.cursor_x(), 1);
  EXPECT_EQ(s_.cursor_y(), 2);
  s_.write("c");
  EXPECT_EQ(s_.at(79, 1), 'b');
  EXPECT_EQ(s_.at(80, 1), ' ');  // outside the window
  EXPECT_EQ(s_.at(1, 2), 'c');
}

TEST_F(ScreenTest, WrapAtTheBottomRightScrollsTheWindow) {
  s_.set_window(11, 5, 20, 7);
  s_.write("0123456789abcdefghijABCDEFGHIJ");
  // Three rows filled; the last character wrapped below the bottom row.
  EXPECT_EQ(s_.row(5).substr(10, 10), "abcdefghij");
  EXPECT_EQ(s_.row(6).substr(10, 10), "ABCDEFGHIJ");
  EXPECT_EQ(s_.row(7), std::string(80, ' '));
  EXPECT_EQ(s_.cursor_x(), 1);
  EXPECT_EQ(s_.cursor_y(), 3);
}

TEST_F(ScreenTest, ScrollingMovesOnlyTheWindowsCells) {
  fill('#');
  const Screen before = s_;
  s_.set_window(1, 3, 79, 23);
  for (int i = 1; i <= 30; ++i) {
    s_.write("line " + std::to_string(i));
    s_.end_line();
  }
  for (int y : {1, 2, 24, 25}) EXPECT_EQ(s_.row(y), before.row(y)) << "row " << y;
  for (int y = 1; y <= 25; ++y) EXPECT_EQ(s_.at(80, y), before.at(80, y)) << "row " << y;
  // 21 rows: lines 11..30 above the blank bottom row the last WRITELN made.
  // Whole window rows move: lines 1..21 were written over the old '#'s, the
  // later ones on rows that scrolled in blank.
  for (int k = 0; k < 20; ++k) {
    const int line = 11 + k;
    const std::string want = "line " + std::to_string(line);
    EXPECT_EQ(s_.row(3 + k), want + std::string(79 - want.size(), line <= 21 ? '#' : ' ') + "#")
        << "row " << 3 + k;
  }
  EXPECT_EQ(s_.row(23), std::string(79, ' ') + "#");
  EXPECT_EQ(s_.cursor_y(), 21);
}

// A window as wide as the screen scrolls by reordering rows: the rows above
// and below it must stay, also after many scrolls and a clear.
TEST_F(ScreenTest, ScrollingAFullWidthWindowKeepsTheRowsAroundIt) {
  fill('#');
  s_.goto_xy(1, 25);
  s_.write("footer");
  const Screen before = s_;
  s_.set_window(1, 3, 80, 23);
  for (int i = 1; i <= 45; ++i) {
    s_.write("line " + std::to_string(i));
    s_.end_line();
  }
  for (int y : {1, 2, 24, 25}) EXPECT_EQ(s_.row(y), before.row(y)) << "row " << y;
  for (int k = 0; k < 20; ++k) {
    const std::string want = "line " + std::to_string(26 + k);
    EXPECT_EQ(s_.row(3 + k), want + std::string(80 - want.size(), ' ')) << "row " << 3 + k;
    EXPECT_EQ(s_.at(1, 3 + k), 'l');
    EXPECT_EQ(s_.row_view(3 + k), s_.row(3 + k));
  }
  EXPECT_EQ(s_.row(23), std::string(80, ' '));
  s_.clear_window();
  s_.write("x");
  for (int y : {1, 2, 24, 25}) EXPECT_EQ(s_.row(y), before.row(y)) << "row " << y;
  EXPECT_EQ(s_.row(3), "x" + std::string(79, ' '));
  for (int y = 4; y <= 23; ++y) EXPECT_EQ(s_.row(y), std::string(80, ' ')) << "row " << y;
}

// However the window sits, a scroll moves its cells up by one row and no
// other cell: checked against moving the cells one by one, after each line.
TEST_F(ScreenTest, ScrollingAnyWindowMovesOnlyItsCells) {
  const struct {
    int x1, y1, x2, y2;
  } windows[] = {{1, 3, 79, 23}, {2, 1, 80, 25}, {3, 2, 78, 24}, {1, 1, 80, 25}, {1, 4, 80, 5},
                 {5, 3, 76, 20}, {5, 3, 75, 20}, {11, 5, 20, 7}, {1, 9, 80, 9}};
  for (const auto& w : windows) {
    Screen t;
    std::vector<std::string> want(26);
    for (int y = 1; y <= 25; ++y) {
      t.goto_xy(1, y);
      for (int x = 1; x <= 80; ++x) want[y].push_back(static_cast<char>('!' + (x * 7 + y * 13) % 90));
      t.write(std::string_view(want[y]).substr(0, y == 25 ? 79 : 80));
    }
    want[25][79] = ' ';
    t.set_window(w.x1, w.y1, w.x2, w.y2);
    const auto width = static_cast<std::size_t>(w.x2 - w.x1 + 1);
    for (int i = 0; i < 30; ++i) {
      t.goto_xy(1, w.y2 - w.y1 + 1);
      const std::string text = std::to_string(i);
      t.write(text);
      want[w.y2].replace(static_cast<std::size_t>(w.x1 - 1), std::min(text.size(), width), text.substr(0, width));
      t.end_line();  // on the bottom row: a scroll
      for (int y = w.y1; y < w.y2; ++y)
        want[y].replace(static_cast<std::size_t>(w.x1 - 1), width, want[y + 1], static_cast<std::size_t>(w.x1 - 1),
                        width);
      want[w.y2].replace(static_cast<std::size_t>(w.x1 - 1), width, width, ' ');
      for (int y = 1; y <= 25; ++y)
        ASSERT_EQ(t.row(y), want[y]) << "window " << w.x1 << "," << w.y1 << "," << w.x2 << "," << w.y2 << " line "
                                     << i << " row " << y;
    }
  }
}

// A backend skips a row whose stamp it drew before: a stamp seen again must
// always come with the very cells it came with, whatever changed in between,
// and a copy of the screen must not reuse the original's stamps.
TEST_F(ScreenTest, ARowStampAlwaysStandsForTheSameCells) {
  std::mt19937 rng(11);
  std::map<std::uint64_t, std::string> seen;
  auto check = [&seen](const Screen& t, int step) {
    for (int y = 1; y <= 25; ++y) {
      const auto [it, fresh] = seen.emplace(t.row_stamp(y), t.row(y));
      ASSERT_EQ(it->second, t.row(y)) << "step " << step << " row " << y;
    }
  };
  Screen t;
  for (int step = 0; step < 3000; ++step) {
    if (step % 60 == 0) {
      // A new window every 60 steps: mostly one (nearly) as wide as the
      // screen, beside cells written before, sometimes a narrow one.
      const int x1 = 1 + static_cast<int>(rng() % 5), y1 = 1 + static_cast<int>(rng() % 5);
      if (step % 240 == 180)
        t.set_window(11, 5, 20, 9);
      else
        t.set_window(x1, y1, 80 - static_cast<int>(rng() % 5), 25 - static_cast<int>(rng() % 5));
    }
    switch (rng() % 16) {
      case 0: t.clear_window(); break;
      case 1: t.goto_xy(1 + static_cast<int>(rng() % 10), 1 + static_cast<int>(rng() % 4)); break;
      case 2:
      case 3:
      case 4:
      case 5: t.end_line(); break;
      default:
        t.write(std::string(rng() % 90, static_cast<char>('a' + rng() % 26)) + (rng() % 2 ? "\n" : ""));
        break;
    }
    check(t, step);
    if (step % 500 == 0) {
      const Screen copy = t;
      for (int y = 1; y <= 25; ++y) EXPECT_EQ(seen.count(copy.row_stamp(y)), 0u) << "copy, row " << y;
    }
  }
}

// Bytes written in one call must leave the screen, the cursor, the version
// and the lines heard exactly as the same bytes written one by one.
TEST_F(ScreenTest, WritingARunIsWritingItsBytesOneByOne) {
  std::mt19937 rng(5);
  const char some[] = "ab \x07\x08\n\r\x1B\x00\xFF";
  for (int round = 0; round < 300; ++round) {
    Screen whole, bytes;
    RecordingSink whole_sink, bytes_sink;
    whole.set_sink(&whole_sink);
    bytes.set_sink(&bytes_sink);
    const int x1 = 1 + static_cast<int>(rng() % 40), y1 = 1 + static_cast<int>(rng() % 12);
    const int x2 = x1 + static_cast<int>(rng() % (81 - x1)), y2 = y1 + static_cast<int>(rng() % (26 - y1));
    for (Screen* t : {&whole, &bytes}) t->set_window(x1, y1, x2, y2);
    for (int w = 0; w < 20; ++w) {
      std::string text(rng() % 120, 'x');
      for (auto& c : text)
        c = rng() % 3 == 0 ? some[rng() % (sizeof some - 1)] : static_cast<char>('A' + rng() % 26);
      whole.write(text);
      for (char c : text) bytes.write(std::string_view(&c, 1));
    }
    ASSERT_EQ(whole.dump(), bytes.dump()) << "round " << round;
    ASSERT_EQ(whole.cursor_x(), bytes.cursor_x());
    ASSERT_EQ(whole.cursor_y(), bytes.cursor_y());
    ASSERT_EQ(whole.version(), bytes.version());
    ASSERT_EQ(whole.row_open(), bytes.row_open());
    ASSERT_EQ(whole.bells(), bytes.bells());
    ASSERT_EQ(whole_sink.lines, bytes_sink.lines);
  }
}

TEST_F(ScreenTest, ControlBytesActAndEveryOtherByteShows) {
  struct Case {
    const char* name;
    std::string text;
    int want_x, want_y;  // window-relative cursor after writing at (5, 2)
    std::string want_row2, want_row3;
    int want_bells;
  } cases[] = {
      {"bell",
       "ab\x07"
       "c",
       8, 2, "    abc", "", 1},
      {"backspace moves left without erasing", "abc\x08\x08", 6, 2, "    abc", "", 0},
      {"backspace overwrites", "abc\x08X", 8, 2, "    abX", "", 0},
      {"line feed keeps the column", "ab\ncd", 9, 3, "    ab", "      cd", 0},
      {"carriage return to column 1", "ab\rX", 2, 2, "X   ab", "", 0},
      {"NUL, ESC, DEL and high bytes are characters", std::string("\0\x1b\x7f\xff\x0c\x09", 6), 11, 2,
       std::string("    \0\x1b\x7f\xff\x0c\x09", 10), "", 0},
  };
  for (const auto& c : cases) {
    Screen t;
    t.goto_xy(5, 2);
    t.write(c.text);
    auto trimmed = [&t](int y) {
      std::string r = t.row(y);
      r.erase(r.find_last_not_of(' ') + 1);
      return r;
    };
    EXPECT_EQ(t.cursor_x(), c.want_x) << c.name;
    EXPECT_EQ(t.cursor_y(), c.want_y) << c.name;
    EXPECT_EQ(trimmed(2), c.want_row2) << c.name;
    EXPECT_EQ(trimmed(3), c.want_row3) << c.name;
    EXPECT_EQ(t.bells(), c.want_bells) << c.name;
  }
}

TEST_F(ScreenTest, BackspaceStopsAtTheWindowsLeftEdge) {
  s_.set_window(10, 5, 30, 10);
  s_.write("\x08\x08");
  EXPECT_EQ(s_.cursor_screen_x(), 10);
  s_.write("ab\x08\x08\x08\x08");
  EXPECT_EQ(s_.cursor_screen_x(), 10);
  EXPECT_EQ(s_.at(9, 5), ' ');
}

TEST_F(ScreenTest, LineFeedAndEndLineScrollAtTheBottom) {
  s_.set_window(1, 1, 80, 2);
  s_.write("top");
  s_.goto_xy(1, 2);
  s_.write("abc\ndef");  // LF on the last row: scroll, column stays 4
  EXPECT_EQ(s_.row(1).substr(0, 3), "abc");
  EXPECT_EQ(s_.row(2).substr(0, 6), "   def");
  s_.end_line();
  EXPECT_EQ(s_.row(1).substr(0, 6), "   def");
  EXPECT_EQ(s_.row(2), std::string(80, ' '));
  EXPECT_EQ(s_.cursor_x(), 1);
  EXPECT_EQ(s_.cursor_y(), 2);
}

TEST_F(ScreenTest, BellIsCountedAndReported) {
  s_.write("\x07\x07");
  EXPECT_EQ(s_.bells(), 2);
  EXPECT_EQ(sink_.bells, 2);
  EXPECT_EQ(s_.dump(), std::string(24, '\n'));
  EXPECT_EQ(s_.cursor_x(), 1);
}

TEST_F(ScreenTest, SetWindowOutsideTheScreenOrInvertedIsIgnored) {
  s_.set_window(10, 5, 30, 15);
  s_.goto_xy(3, 4);
  struct Rect {
    int x1, y1, x2, y2;
  } ignored[] = {
      {0, 1, 80, 25},  {1, 0, 80, 25},   {1, 1, 81, 25},   {1, 1, 80, 26},
      {31, 5, 30, 15}, {10, 16, 30, 15}, {-5, -5, 10, 10}, {81, 1, 81, 25},
  };
  for (const auto& r : ignored) {
    s_.set_window(r.x1, r.y1, r.x2, r.y2);
    EXPECT_EQ(s_.window_left(), 10) << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2;
    EXPECT_EQ(s_.window_top(), 5);
    EXPECT_EQ(s_.window_right(), 30);
    EXPECT_EQ(s_.window_bottom(), 15);
    EXPECT_EQ(s_.cursor_x(), 3);
    EXPECT_EQ(s_.cursor_y(), 4);
  }
  s_.set_window(80, 25, 80, 25);  // one cell is a window
  EXPECT_EQ(s_.window_left(), 80);
  EXPECT_EQ(s_.cursor_screen_x(), 80);
  EXPECT_EQ(s_.cursor_screen_y(), 25);
}

TEST_F(ScreenTest, SetWindowPutsTheCursorTopLeftAndKeepsTheCells) {
  s_.write("keep");
  s_.set_window(5, 3, 20, 10);
  EXPECT_EQ(s_.cursor_screen_x(), 5);
  EXPECT_EQ(s_.cursor_screen_y(), 3);
  EXPECT_EQ(s_.cursor_x(), 1);
  EXPECT_EQ(s_.cursor_y(), 1);
  EXPECT_EQ(s_.row(1).substr(0, 4), "keep");
}

TEST_F(ScreenTest, GotoOutsideTheWindowIsIgnored) {
  s_.set_window(10, 5, 20, 15);  // 11 x 11
  s_.goto_xy(4, 6);
  struct Pos {
    int x, y;
  } ignored[] = {{0, 1}, {1, 0}, {12, 1}, {1, 12}, {-1, 3}, {12, 12}, {80, 25}};
  for (const auto& p : ignored) {
    s_.goto_xy(p.x, p.y);
    EXPECT_EQ(s_.cursor_x(), 4) << p.x << "," << p.y;
    EXPECT_EQ(s_.cursor_y(), 6) << p.x << "," << p.y;
  }
  s_.goto_xy(11, 11);
  EXPECT_EQ(s_.cursor_screen_x(), 20);
  EXPECT_EQ(s_.cursor_screen_y(), 15);
  s_.goto_xy(11, 10);
  s_.write("Z");
  EXPECT_EQ(s_.at(20, 14), 'Z');
}

TEST_F(ScreenTest, ClearWindowClearsOnlyTheWindow) {
  fill('x');
  s_.set_window(10, 5, 20, 15);
  s_.goto_xy(5, 5);
  s_.clear_window();
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) {
      const bool inside = x >= 10 && x <= 20 && y >= 5 && y <= 15;
      const bool corner = x == 80 && y == 25;
      ASSERT_EQ(s_.at(x, y), inside || corner ? ' ' : 'x') << x << "," << y;
    }
  EXPECT_EQ(s_.cursor_screen_x(), 10);
  EXPECT_EQ(s_.cursor_screen_y(), 5);
}

// The lines a sink hears are what the plain log is made of.
TEST_F(ScreenTest, LinesEndOnLineEndWrapAndLeavingAWrittenRow) {
  s_.write("title");
  s_.goto_xy(30, 1);  // same row: the line goes on
  s_.write("right");
  s_.goto_xy(1, 25);  // leaves row 1
  s_.write("footer");
  s_.set_window(1, 3, 10, 23);  // leaves row 25, reported in the old window
  s_.write("data 1");
  s_.end_line();
  s_.end_line();  // an empty line is a line too
  s_.write("0123456789wrapped");
  s_.goto_xy(1, 10);
  s_.goto_xy(1, 11);  // nothing written on row 10: no line
  s_.write("prompt");
  s_.clear_window();  // reported before the clear
  s_.write("last");
  s_.finish_line();
  s_.finish_line();  // nothing new written
  const std::vector<std::string> want = {
      "title" + std::string(24, ' ') + "right", "footer", "data 1", "", "0123456789", "wrapped", "prompt", "last"};
  EXPECT_EQ(sink_.lines, want);
}

TEST_F(ScreenTest, VersionChangesWithCellsAndCursor) {
  auto v = s_.version();
  s_.goto_xy(2, 2);
  EXPECT_NE(s_.version(), v);
  v = s_.version();
  s_.goto_xy(0, 0);  // ignored
  s_.set_window(5, 5, 1, 1);
  EXPECT_EQ(s_.version(), v);
  s_.write("a");
  EXPECT_NE(s_.version(), v);
}

}  // namespace
