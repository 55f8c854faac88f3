/*
 * Runs a table of curses key codes through console::pc_key_for_curses and compares the bytes it
 * returns with those expected of a PC keyboard. An ordinary key gives one byte, an extended key
 * gives NUL and then its scan code, and a code without a PC counterpart gives nothing. A failing
 * row does not stop the later ones, and its name is printed with the failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "curses_keys.h"

// Last: curses.h defines function-like macros with common names.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace {

// Widens the first k.size bytes to int, so KEY_UP becomes {0, 0x48} and a key of size 0 an empty
// vector. A high byte has to arrive as 233 (0xE9), not as a negative number, to match its row.
std::vector<int> pc_bytes(int code) {
  const console::PcKey k = console::pc_key_for_curses(code);
  return std::vector<int>(k.bytes, k.bytes + k.size);
}

TEST(CursesKeys, TerminalKeysBecomePcKeys) {
  const struct {
    const char* name;
    int code;
    std::vector<int> want;
  } cases[] = {
      {"letter", 'a', {'a'}},
      {"digit", '7', {'7'}},
      {"Enter (CR with nonl)", '\r', {0x0D}},
      {"keypad Enter", KEY_ENTER, {0x0D}},
      {"Ctrl-J stays LF", '\n', {0x0A}},
      {"Backspace as DEL", 0x7F, {0x08}},
      {"Backspace as BS", 0x08, {0x08}},
      {"Backspace from terminfo", KEY_BACKSPACE, {0x08}},
      {"Tab", '\t', {0x09}},
      {"Ctrl-A", 0x01, {0x01}},
      {"Ctrl-Z", 0x1A, {0x1A}},
      {"lone ESC", 0x1B, {0x1B}},
      {"NUL (Ctrl-Space)", 0, {0x00}},
      {"high byte", 0xE9, {0xE9}},
      {"Up", KEY_UP, {0, 0x48}},
      {"Down", KEY_DOWN, {0, 0x50}},
      {"Left", KEY_LEFT, {0, 0x4B}},
      {"Right", KEY_RIGHT, {0, 0x4D}},
      {"Home", KEY_HOME, {0, 0x47}},
      {"End", KEY_END, {0, 0x4F}},
      {"PgUp", KEY_PPAGE, {0, 0x49}},
      {"PgDn", KEY_NPAGE, {0, 0x51}},
      {"Ins", KEY_IC, {0, 0x52}},
      {"Del", KEY_DC, {0, 0x53}},
      {"keypad 7", KEY_A1, {0, 0x47}},
      {"keypad 9", KEY_A3, {0, 0x49}},
      {"keypad 1", KEY_C1, {0, 0x4F}},
      {"keypad 3", KEY_C3, {0, 0x51}},
      {"F1", KEY_F(1), {0, 0x3B}},
      {"F2", KEY_F(2), {0, 0x3C}},
      {"F5", KEY_F(5), {0, 0x3F}},
      {"F10", KEY_F(10), {0, 0x44}},
      {"F11 has no key here", KEY_F(11), {}},
      {"resize", KEY_RESIZE, {}},
      {"mouse", KEY_MOUSE, {}},
      {"keypad 5", KEY_B2, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pc_bytes(c.code), c.want) << c.name;
}

}  // namespace
