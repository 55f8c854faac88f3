// The PC's scan codes for Alt with each key of the US layout, as the PC's
// keyboard charts give them: the oracle for the key decoder, kept apart from
// its own tables. Enter, Backspace and Tab close the list.
#pragma once

namespace reference {

// Alt with a key of the US layout: the scan code the PC gives (after 00h).
// A shifted symbol is the same key, so Alt with it gives the same code.
struct AltKey {
  char plain, shifted;
  unsigned char scan;
};
inline constexpr AltKey alt_keys[] = {
    {'`', '~', 0x29},       {'1', '!', 0x78},  {'2', '@', 0x79},   {'3', '#', 0x7A}, {'4', '$', 0x7B},
    {'5', '%', 0x7C},       {'6', '^', 0x7D},  {'7', '&', 0x7E},   {'8', '*', 0x7F}, {'9', '(', 0x80},
    {'0', ')', 0x81},       {'-', '_', 0x82},  {'=', '+', 0x83},   {'q', 'Q', 0x10}, {'w', 'W', 0x11},
    {'e', 'E', 0x12},       {'r', 'R', 0x13},  {'t', 'T', 0x14},   {'y', 'Y', 0x15}, {'u', 'U', 0x16},
    {'i', 'I', 0x17},       {'o', 'O', 0x18},  {'p', 'P', 0x19},   {'[', '{', 0x1A}, {']', '}', 0x1B},
    {'\\', '|', 0x2B},      {'a', 'A', 0x1E},  {'s', 'S', 0x1F},   {'d', 'D', 0x20}, {'f', 'F', 0x21},
    {'g', 'G', 0x22},       {'h', 'H', 0x23},  {'j', 'J', 0x24},   {'k', 'K', 0x25}, {'l', 'L', 0x26},
    {';', ':', 0x27},       {'\'', '"', 0x28}, {'z', 'Z', 0x2C},   {'x', 'X', 0x2D}, {'c', 'C', 0x2E},
    {'v', 'V', 0x2F},       {'b', 'B', 0x30},  {'n', 'N', 0x31},   {'m', 'M', 0x32}, {',', '<', 0x33},
    {'.', '>', 0x34},       {'/', '?', 0x35},  {'\r', '\r', 0x1C},  // Enter
    {'\x7f', '\x08', 0x0E},                                         // Backspace, as DEL or as BS
    {'\t', '\t', 0xA5},                                             // Tab
};

}  // namespace reference
