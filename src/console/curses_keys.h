// The terminal's keys as PC keys.
//
//   pc_key_for_curses(code)  one code from ncurses' getch() in keypad mode ->
//                            the PC key bytes: a character (Enter 0Dh,
//                            Backspace 08h, Tab 09h, Ctrl-letters their control
//                            codes, ESC 1Bh), or NUL and the scan code for a key
//                            without a character (arrows, Home, End, PgUp,
//                            PgDn, Ins, Del, F1-F10); nothing for codes with no
//                            PC key (mouse, resize, unknown keys).
#pragma once

namespace console {

struct PcKey {
  unsigned char bytes[2] = {0, 0};
  int size = 0;
};

PcKey pc_key_for_curses(int code);

}  // namespace console
