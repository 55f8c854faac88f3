#include "curses_keys.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace console {

namespace {

PcKey character(unsigned char c) {
  PcKey k;
  k.bytes[0] = c;
  k.size = 1;
  return k;
}

PcKey scan(unsigned char code) {
  PcKey k;
  k.bytes[1] = code;
  k.size = 2;
  return k;
}

}  // namespace

PcKey pc_key_for_curses(int code) {
  if (code >= 0 && code <= 0xFF) {
    // Most terminals send DEL for Backspace; the PC sends BS. LF comes only
    // from Ctrl-J (Enter is CR with nonl()), so it stays LF.
    if (code == 0x7F) return character(0x08);
    return character(static_cast<unsigned char>(code));
  }
  if (code >= KEY_F(1) && code <= KEY_F(10))
    return scan(static_cast<unsigned char>(0x3B + (code - KEY_F(1))));
  switch (code) {
    case KEY_ENTER: return character(0x0D);
    case KEY_BACKSPACE: return character(0x08);
    case KEY_UP: return scan(0x48);
    case KEY_DOWN: return scan(0x50);
    case KEY_LEFT: return scan(0x4B);
    case KEY_RIGHT: return scan(0x4D);
    case KEY_HOME:
    case KEY_A1: return scan(0x47);  // keypad 7
    case KEY_END:
    case KEY_C1: return scan(0x4F);  // keypad 1
    case KEY_PPAGE:
    case KEY_A3: return scan(0x49);  // keypad 9
    case KEY_NPAGE:
    case KEY_C3: return scan(0x51);  // keypad 3
    case KEY_IC: return scan(0x52);
    case KEY_DC: return scan(0x53);
    default: return {};
  }
}

}  // namespace console
