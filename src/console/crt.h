// The text console, keyboard and millisecond delay as the program's own code
// sees them: an 80 x 25 screen with a window, 1-based coordinates, column
// first. Behind this surface sits console::Console (console.h).
#pragma once

#include <cstdint>
#include <string_view>

constexpr unsigned char KEY_ESC = 0x1B;

// Fills the window with blanks; cursor to window column 1, row 1.
void CLRWIN();
// Sets the window to screen columns X1..X2, rows Y1..Y2 and puts the cursor
// at its top-left; an inverted rectangle or one leaving the screen is ignored.
void SETWINDOW(int X1, int Y1, int X2, int Y2);
// Cursor to window column X, row Y; a position outside the window is ignored.
void GOTOXY(int X, int Y);
// Writes bytes at the cursor. BEL, BS, LF and CR act; every other byte shows.
void WRITESTR(std::string_view S);
// Decimal, right-aligned in WIDTH characters; a wider number is written whole.
void WRITEINT(long N, int WIDTH);
// Fixed point with DECIMALS places, right-aligned in WIDTH characters.
void WRITEREAL(double R, int WIDTH, int DECIMALS);
// Cursor to column 1 of the next window row, scrolling at the bottom.
void WRITELN();
// True when a key (or the scan code of the last one) is waiting.
bool KEYAVAIL();
// The next key's character, waiting for one; NUL then the scan code for a
// key without a character.
unsigned char READKEY();
// Returns after MS milliseconds.
void DELAYMS(int MS);
