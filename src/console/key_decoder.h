// A terminal's key sequences as PC keys, decoded from the bytes the terminal
// sends, the same way whichever backend draws the screen.
//
//   feed(bytes, out)  decodes BYTES; each complete key goes to OUT as PC key
//                     bytes: a character, or NUL followed by the scan code.
//   pending()         an ESC, or a sequence begun with one, waits for more
//   expire(out)       the escape delay has run out with nothing more: a lone
//                     ESC is ESC, ESC and a character not yet decided are
//                     decided, a cut sequence is dropped.
//
// What becomes what:
//   ESC [ ... and ESC O ...  arrows, Home, End, PgUp, PgDn, Ins, Del, F1-F12
//                            -> NUL + scan code (modifiers ignored); keypad
//                            Enter -> CR; any other sequence -> nothing
//   ESC + character          Alt+key, as the PC keyboard gives it: NUL + the
//                            key's scan code (Alt+X -> 00h 2Dh, Alt+1 -> 00h
//                            78h); nothing when the PC has no Alt code for it
//   ESC ESC                  ESC, the second one starting afresh
//   DEL                      BS (Backspace); every other byte as it is
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace console {

class KeyDecoder {
 public:
  void feed(const unsigned char* bytes, std::size_t n, std::deque<unsigned char>& out);
  bool pending() const { return !seq_.empty(); }
  void expire(std::deque<unsigned char>& out);

 private:
  void step(unsigned char b, std::deque<unsigned char>& out);
  void finish_sequence(std::deque<unsigned char>& out);

  std::string seq_;  // the bytes of an undecided key, ESC first
};

// The PC's scan code for Alt with the key that types C (US layout); 0 when
// there is none.
unsigned char alt_scan_code(unsigned char c);

}  // namespace console
