// The console drawn on a terminal with ncurses.
//
//   TerminalBackend(options)  takes the terminal OUT (alternate screen, cbreak
//                             with ISIG kept so Ctrl-C stays SIGINT, no echo,
//                             keypad mode, short ESC delay); throws
//                             std::runtime_error when the terminal type is not
//                             usable.
//   present(screen)           draws the model: each byte as its code page 437
//                             glyph (so no byte of the model ever reaches the
//                             terminal as a control), cursor at the model's
//                             cursor; ncurses sends only the changes. A
//                             terminal smaller than 80 x 25 shows the top-left
//                             part; a resize (SIGWINCH) redraws.
//   take_keys / wait          keys from the terminal decoded into PC keys
//                             (curses_keys.h), or from KEY_FD as plain bytes
//                             when it is not the terminal (FdKeyReader)
//   shutdown(screen)          endwin: alternate screen left, attributes reset,
//                             cursor shown, terminal settings restored;
//                             idempotent, also run by the destructor
//
// Glyphs need a UTF-8 locale (LC_CTYPE from the environment); in any other
// locale bytes outside printable ASCII are drawn as '.'.
#pragma once

#include <signal.h>

#include <cstdio>
#include <deque>

#include "backend.h"
#include "key_reader.h"

struct screen;  // ncurses' SCREEN

namespace console {

struct TerminalOptions {
  std::FILE* out = stdout;          // the terminal drawn on
  int key_fd = 0;                   // where keys come from
  bool keys_from_terminal = true;   // KEY_FD is a terminal: decode its key sequences
  const char* term = nullptr;       // terminal type; nullptr: $TERM
};

class TerminalBackend : public Backend {
 public:
  explicit TerminalBackend(const TerminalOptions& options);
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  void present(const Screen& screen) override;
  void bell() override;
  void take_keys(std::deque<unsigned char>& out) override;
  void wait(int ms) override;
  void shutdown(const Screen& screen) override;
  // A terminal given back reads like input that has ended.
  bool input_ended() const override {
    return shut_ || (!keys_from_terminal_ && plain_keys_.at_end());
  }

  // The part of the 80 x 25 screen the terminal shows.
  int visible_rows() const;
  int visible_cols() const;

 private:
  void close_terminal();
  void apply_resize();

  std::FILE* out_;
  std::FILE* curses_in_ = nullptr;
  ::screen* scr_ = nullptr;
  bool keys_from_terminal_;
  int key_fd_;
  FdKeyReader plain_keys_;
  bool utf8_ = false;
  bool shut_ = false;
  bool redraw_ = true;
  unsigned long long drawn_version_ = 0;
  struct sigaction old_winch_ {};
};

}  // namespace console
