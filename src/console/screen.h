// The console's screen model: 80 x 25 cells of bytes, a window and a cursor.
// Every rule of the console's output lives here and only here.
//
//   clear_window()          window filled with blanks, cursor to its top-left
//   set_window(x1,y1,x2,y2) screen coordinates; inverted or off-screen: ignored
//   goto_xy(x, y)           window-relative; outside the window: ignored
//   write(bytes)            at the cursor; BEL, BS, LF and CR act, every other
//                           byte (NUL and ESC too) is stored as a character
//   end_line()              column 1 of the next window row, scrolling
//   finish_line()           reports a written but unended line (at shutdown)
//
// Coordinates are 1-based, column first. A character written in the window's
// last column moves the cursor to the start of the next window row at once;
// below the last window row only the window's cells scroll up by one row.
//
// A ScreenSink hears the bell and the end of each line: line_done(screen, y)
// is called while screen row Y is still as written and the window still the
// one it was written in. A line ends on end_line and LF (always), when a
// character in the last column moves the cursor on, and when the cursor leaves
// a row it wrote on through goto_xy, clear_window or set_window (before the
// clear). The plain backend makes its log lines from these calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

constexpr int screen_cols = 80;
constexpr int screen_rows = 25;

class Screen;

class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  virtual void bell() = 0;
  virtual void line_done(const Screen& screen, int y) = 0;
};

class Screen {
 public:
  Screen();

  void clear_window();
  void set_window(int x1, int y1, int x2, int y2);
  void goto_xy(int x, int y);
  void write(std::string_view bytes);
  void end_line();
  void finish_line();

  // The byte at screen column X, row Y (blank outside the screen).
  unsigned char at(int x, int y) const;
  // Screen row Y as its 80 bytes (empty outside the screen).
  std::string row(int y) const;
  // The same without a copy; valid until the screen changes.
  std::string_view row_view(int y) const;
  // The 25 rows, trailing blanks trimmed, joined by '\n'.
  std::string dump() const;

  int cursor_x() const { return cx_ - left_ + 1; }  // window-relative
  int cursor_y() const { return cy_ - top_ + 1; }
  int cursor_screen_x() const { return cx_; }
  int cursor_screen_y() const { return cy_; }
  int window_left() const { return left_; }
  int window_top() const { return top_; }
  int window_right() const { return right_; }
  int window_bottom() const { return bottom_; }

  // A character went onto the cursor's row and the line has not ended yet.
  bool row_open() const { return row_written_; }

  int bells() const { return bells_; }
  // Changes with every change of a cell or of the cursor: a backend that drew
  // version() can skip the next drawing while it stays the same.
  std::uint64_t version() const { return version_; }
  // Stands for screen row Y's cells as they are now (0 outside the screen):
  // it changes whenever they change, moves with the row when the window
  // scrolls, and no two contents of any screen (copies included) ever share
  // one, so a backend that drew a row with the same stamp can skip it.
  std::uint64_t row_stamp(int y) const {
    if (y < 1 || y > screen_rows) return 0;
    return stamps_.of_row[row_of_[static_cast<std::size_t>(y - 1)]];
  }

  // How often the window has scrolled, and how often it has been set: a
  // backend that saw both numbers before can move the rows the scrolls moved
  // instead of drawing them again.
  std::uint64_t scrolls() const { return scrolls_; }
  std::uint64_t window_sets() const { return window_sets_; }

  void set_sink(ScreenSink* sink) { sink_ = sink; }

 private:
  unsigned char& cell(int x, int y) {
    return cells_[row_of_[static_cast<std::size_t>(y - 1)]][static_cast<std::size_t>(x - 1)];
  }
  void put(unsigned char c);
  void line_feed();  // the line ends; down one row or scroll
  void leave_row();  // the cursor jumps away: a written row ends
  void scroll_up();
  // Screen row Y's cells have changed.
  void touch(int y) { stamps_.of_row[row_of_[static_cast<std::size_t>(y - 1)]] = ++stamps_.next; }

  // The stamp of each row of cells_ (not of the screen rows). A copy takes
  // fresh stamps of its own.
  struct RowStamps {
    RowStamps();
    RowStamps(const RowStamps&) : RowStamps() {}
    RowStamps& operator=(const RowStamps&) { return *this = RowStamps(); }
    RowStamps& operator=(RowStamps&&) = default;
    std::array<std::uint64_t, screen_rows> of_row;
    std::uint64_t next;
  };

  // Screen row y is cells_[row_of_[y - 1]]: a wide window scrolls by moving
  // the order of its rows rather than their cells.
  std::array<std::array<unsigned char, screen_cols>, screen_rows> cells_;
  std::array<std::uint8_t, screen_rows> row_of_;
  // Each screen column beside the window holds one byte on all the window's
  // rows. Only the window's cells change while it is set, so this holds
  // until the next set_window.
  bool sides_alike_ = true;
  RowStamps stamps_;
  int left_ = 1, top_ = 1, right_ = screen_cols, bottom_ = screen_rows;
  int cx_ = 1, cy_ = 1;
  bool row_written_ = false;  // a character went onto the cursor's row
  int bells_ = 0;
  std::uint64_t version_ = 0;
  std::uint64_t scrolls_ = 0;
  std::uint64_t window_sets_ = 0;
  ScreenSink* sink_ = nullptr;
};

}  // namespace console
