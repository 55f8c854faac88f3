// The crt.h surface: each operation forwards to the current console.
#include "crt.h"

#include "console.h"
#include "format.h"

// current() is asked on each call, so a console swapped in meanwhile gets the next operation, and
// the first call may install the default one.
void CLRWIN() { console::current().screen().clear_window(); }
void SETWINDOW(int X1, int Y1, int X2, int Y2) { console::current().screen().set_window(X1, Y1, X2, Y2); }
void GOTOXY(int X, int Y) { console::current().screen().goto_xy(X, Y); }
void WRITESTR(std::string_view S) { console::current().screen().write(S); }
void WRITEINT(long N, int WIDTH) { console::current().screen().write(console::format_int(N, WIDTH)); }
void WRITEREAL(double R, int WIDTH, int DECIMALS) {
  console::current().screen().write(console::format_real(R, WIDTH, DECIMALS));
}
void WRITELN() { console::current().screen().end_line(); }
// With no key pending this may present the screen and sleep, so a loop polling it need not spin.
bool KEYAVAIL() { return console::current().key_avail(); }
unsigned char READKEY() { return console::current().read_key(); }
void DELAYMS(int MS) { console::current().delay_ms(MS); }
