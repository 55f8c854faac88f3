// The console drawn on a terminal, through its terminfo description.
//
//   TerminalBackend(options)  takes the terminal OUT: alternate screen where
//                             the terminal has one, keys from KEY_FD without
//                             echo or line editing (ISIG kept, so Ctrl-C
//                             stays SIGINT, Ctrl-Z SIGTSTP); throws std::runtime_error when
//                             the terminal type is unknown or cannot address
//                             the cursor (TERM=dumb): plain lines fit there.
//   present(screen)           draws the model: each byte as its code page 437
//                             glyph (so no byte of the model ever reaches the
//                             terminal as a control), cursor at the model's
//                             cursor. Only changed cells are sent; rows the
//                             window scrolled are moved by the terminal's own
//                             scrolling region, so a data row at the bottom
//                             costs its characters and a line end. On a
//                             terminal of exactly 24 rows the screen's row 24
//                             (blank in the program's layout) is left out:
//                             rows 1-23 are drawn as they are and row 25 on
//                             the terminal's row 24. A terminal smaller than
//                             80 x 24 shows a notice in place of the screen
//                             until it is large enough, then the whole screen
//                             again; a resize (SIGWINCH) wakes a wait and is
//                             drawn at once.
//   take_keys / wait          keys from the terminal decoded into PC keys
//                             (key_decoder.h), or from KEY_FD byte by byte
//                             when it is not the terminal (FdKeyReader)
//   shutdown(screen)          alternate screen left, and the last screen
//                             written once into the normal screen as lines of
//                             text (its 25 rows, or the 24 shown on a 24-row
//                             terminal, trailing blanks cut, each byte its
//                             glyph), so the shell goes on below the last
//                             readings; without an alternate screen the
//                             screen drawn stays and the cursor is put on a
//                             fresh line below it. Scrolling region reset,
//                             attributes reset, cursor shown, terminal
//                             settings restored; idempotent, also run by the
//                             destructor (which has no screen to leave)
//   set_title(text)           the terminal's title (OSC 2), printable
//                             ASCII only; the title the terminal had is
//                             saved on its title stack when the terminal is
//                             taken and put back whenever it is given back
//                             (at the end, on Ctrl-Z, on a crash). Not on the
//                             Linux console.
//   Ctrl-Z (SIGTSTP)          at the next drawing the terminal is given back
//                             as at the end (without the last screen), the
//                             process stops, and on SIGCONT the terminal is
//                             taken again and the screen drawn whole (after
//                             a SIGSTOP too, the screen is drawn whole)
//
// Glyphs need a UTF-8 locale (LC_CTYPE from the environment); in any other
// locale bytes outside printable ASCII are drawn as '.'.
#pragma once

#include <signal.h>
#include <termios.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "key_reader.h"

namespace console {

struct TerminalOptions {
  std::FILE* out = stdout;         // the terminal drawn on
  int key_fd = 0;                  // where keys come from
  bool keys_from_terminal = true;  // KEY_FD is a terminal: decode its key sequences
  const char* term = nullptr;      // terminal type; nullptr: $TERM
};

// The fewest rows the screen is shown on. A 24-row terminal shows the
// 25-row screen without its row 24.
inline constexpr int min_terminal_rows = screen_rows - 1;

// The notice shown while the terminal is too small.
std::string size_notice(int cols, int rows);
// The same broken at blanks into lines of at most WIDTH characters.
std::vector<std::string> wrap_notice(const std::string& notice, int width);

class TerminalBackend : public Backend {
 public:
  explicit TerminalBackend(const TerminalOptions& options);
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void present(const Screen& screen) override;
  void bell() override;
  void take_keys(std::deque<unsigned char>& out, bool seen) override;
  unsigned wait(int ms, unsigned want, bool (*until)() = nullptr) override;
  void shutdown(const Screen& screen) override;
  void set_title(const std::string& text) override;
  // A terminal given back reads like input that has ended.
  bool input_ended() const override { return shut_ || keys_.at_end(); }
  void stop_keys() override { keys_.stop_reading(); }

  // The terminal's size as last seen, and whether it is too small for the screen.
  int terminal_rows() const { return rows_; }
  int terminal_cols() const { return cols_; }
  bool too_small() const { return rows_ < min_terminal_rows || cols_ < screen_cols; }
  // The terminal row (0-based) that shows screen row MODEL_Y (0-based); -1
  // for the row a 24-row terminal leaves out.
  int terminal_row(int model_y) const {
    if (rows_ != min_terminal_rows || model_y < min_terminal_rows - 1) return model_y;
    return model_y == screen_rows - 1 ? min_terminal_rows - 1 : -1;
  }

 private:
  using Cells = std::array<std::array<unsigned char, screen_cols>, screen_rows>;

  void take_terminal();
  void stop_here();
  void close_terminal(const Screen* last);
  // The screen as lines of text at the cursor, each ended by "\r\n".
  void leave_lines(const Screen& screen);
  void read_size();
  void send();                    // the buffered output, flushed
  void put_cap(const char* cap);  // padding dealt with
  void put_cap(const std::string& cap) { put_cap(cap.c_str()); }
  void move_to(int y, int x);            // 0-based
  void set_region(int top, int bottom);  // 0-based, inclusive
  void clear_all();
  // Byte B's glyph as the terminal takes it, at OUT (room for 3 bytes): its size.
  std::size_t put_glyph(unsigned char b, char* out) const;
  void draw_row(const Screen& screen, int model_y, int y);  // model row onto terminal row, both 0-based
  void scroll_window(const Screen& screen, int count);
  void draw(const Screen& screen);

  std::FILE* out_;
  int out_fd_;
  FdKeyReader keys_;
  std::unique_ptr<TtyKeyMode> key_mode_;
  termios saved_out_{};
  bool out_mode_set_ = false;
  bool utf8_ = false;
  bool shut_ = false;
  struct sigaction old_winch_ {};
  struct sigaction old_tstp_ {};
  struct sigaction old_cont_ {};
  int key_fd_ = -1;      // keys from the terminal: their descriptor
  bool titles_ = false;  // the terminal takes a title
  std::string title_;    // the title set, printable ASCII only
  static constexpr std::size_t max_title = 512;

  // terminfo strings (empty when the terminal lacks one)
  std::string cup_, csr_, clear_, smcup_, rmcup_, cnorm_, sgr0_, bel_, ind_;
  bool skip_last_cell_ = false;  // writing the lower-right cell would scroll

  int rows_ = screen_rows, cols_ = screen_cols;
  bool showing_notice_ = false;
  bool redraw_ = true;  // the terminal's contents are unknown
  // What the terminal shows, a slot per row: terminal row y (0-based) is
  // slot shown_slot_[y], so a scroll moves slot numbers, not the rows.
  Cells shown_{};
  // The Screen::row_stamp of the row each slot shows, 0: not known.
  std::array<std::uint64_t, screen_rows> shown_stamps_{};
  std::array<std::uint8_t, screen_rows> shown_slot_ = [] {
    std::array<std::uint8_t, screen_rows> slots{};
    for (int y = 0; y < screen_rows; ++y) slots[static_cast<std::size_t>(y)] = static_cast<std::uint8_t>(y);
    return slots;
  }();
  int cur_y_ = -1, cur_x_ = -1;  // the terminal's cursor, -1: unknown
  // The scrolling region, -1: the whole screen; -2: not known yet (another
  // program may have left one), so the first drawing sets it.
  int region_top_ = -2, region_bottom_ = -2;
  std::uint64_t drawn_version_ = 0;
  std::uint64_t drawn_scrolls_ = 0;
  std::uint64_t drawn_window_ = 0;
  std::string out_buf_;
};

}  // namespace console
