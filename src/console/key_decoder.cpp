#include "key_decoder.h"

#include <cstdlib>
#include <cstring>

namespace console {

namespace {

constexpr unsigned char ESC = 0x1B, DEL = 0x7F, BS = 0x08, CR = 0x0D;

void character(unsigned char c, std::deque<unsigned char>& out) { out.push_back(c == DEL ? BS : c); }

void scan(unsigned char code, std::deque<unsigned char>& out) {
  if (code == 0) return;
  out.push_back(0);
  out.push_back(code);
}

// Scan codes of the keys without a character.
namespace scan_code {
constexpr unsigned char up = 0x48, down = 0x50, left = 0x4B, right = 0x4D, home = 0x47, end = 0x4F, page_up = 0x49,
                        page_down = 0x51, insert = 0x52, del = 0x53;
}  // namespace scan_code

unsigned char function_key(int n) {  // F1..F12
  if (n >= 1 && n <= 10) return static_cast<unsigned char>(0x3B + n - 1);
  if (n == 11) return 0x85;
  if (n == 12) return 0x86;
  return 0;
}

// The final byte of ESC [ ... or ESC O ... that names a key by itself.
unsigned char key_for_final(char final) {
  switch (final) {
    case 'A': return scan_code::up;
    case 'B': return scan_code::down;
    case 'C': return scan_code::right;
    case 'D': return scan_code::left;
    case 'H': return scan_code::home;
    case 'F': return scan_code::end;
    case 'P': return function_key(1);
    case 'Q': return function_key(2);
    case 'R': return function_key(3);
    case 'S': return function_key(4);
    default: return 0;
  }
}

// ESC [ N ~ (VT style).
unsigned char key_for_tilde(int n) {
  switch (n) {
    case 1:
    case 7: return scan_code::home;
    case 2: return scan_code::insert;
    case 3: return scan_code::del;
    case 4:
    case 8: return scan_code::end;
    case 5: return scan_code::page_up;
    case 6: return scan_code::page_down;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return function_key(n - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return function_key(n - 11);
    case 23:
    case 24: return function_key(n - 12);
    default: return 0;
  }
}

bool csi_final(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

unsigned char alt_scan_code(unsigned char c) {
  // Row by row of the PC keyboard: the keys' scan codes for Alt.
  static const char* const letters = "qwertyuiop";  // 10h..19h
  static const char* const home = "asdfghjkl";      // 1Eh..26h
  static const char* const bottom = "zxcvbnm";      // 2Ch..32h
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  if (c >= 'a' && c <= 'z') {
    if (const char* p = std::strchr(letters, c)) return static_cast<unsigned char>(0x10 + (p - letters));
    if (const char* p = std::strchr(home, c)) return static_cast<unsigned char>(0x1E + (p - home));
    if (const char* p = std::strchr(bottom, c)) return static_cast<unsigned char>(0x2C + (p - bottom));
  }
  // Shifted symbols are Alt with the same key.
  static const char shifted[] = "!@#$%^&*()_+{}:\"~|<>?";
  static const char unshifted[] = "1234567890-=[];'`\\,./";
  if (c != 0)
    if (const char* p = std::strchr(shifted, c)) c = static_cast<unsigned char>(unshifted[p - shifted]);
  if (c >= '1' && c <= '9') return static_cast<unsigned char>(0x78 + c - '1');
  switch (c) {
    case '0': return 0x81;
    case '-': return 0x82;
    case '=': return 0x83;
    case '[': return 0x1A;
    case ']': return 0x1B;
    case ';': return 0x27;
    case '\'': return 0x28;
    case '`': return 0x29;
    case '\\': return 0x2B;
    case ',': return 0x33;
    case '.': return 0x34;
    case '/': return 0x35;
    case CR: return 0x1C;  // Alt+Enter
    case DEL:
    case BS: return 0x0E;    // Alt+Backspace
    case '\t': return 0xA5;  // Alt+Tab
    default: return 0;
  }
}

void KeyDecoder::feed(const unsigned char* bytes, std::size_t n, std::deque<unsigned char>& out) {
  for (std::size_t i = 0; i < n; ++i) step(bytes[i], out);
}

void KeyDecoder::step(unsigned char b, std::deque<unsigned char>& out) {
  if (seq_.empty()) {
    if (b == ESC)
      seq_.push_back(static_cast<char>(b));
    else
      character(b, out);
    return;
  }
  if (seq_.size() == 1) {  // ESC and one more byte
    if (b == ESC) {
      out.push_back(ESC);  // the first was a lone ESC; the second starts afresh
      return;
    }
    if (b == '[' || b == 'O') {
      seq_.push_back(static_cast<char>(b));  // a sequence, or Alt+[ / Alt+O if nothing follows
      return;
    }
    seq_.clear();
    scan(alt_scan_code(b), out);
    return;
  }
  // Inside ESC [ ... or ESC O ...; a control byte cannot be part of one: the
  // sequence was cut, and the byte is a key of its own (or starts the next).
  if (b < 0x20) {
    seq_.clear();
    return step(b, out);
  }
  seq_.push_back(static_cast<char>(b));
  // ESC O x and ESC [ [ x (the Linux console's F1-F5) end with one byte,
  // whatever it is.
  const bool one_byte_key = seq_[1] == 'O' || seq_[2] == '[';
  if (one_byte_key) {
    if (seq_[1] == 'O' || seq_.size() == 4) finish_sequence(out);
    return;
  }
  if (csi_final(b) || seq_.size() > 16) finish_sequence(out);
}

void KeyDecoder::finish_sequence(std::deque<unsigned char>& out) {
  const std::string s = seq_;
  seq_.clear();
  if (s.size() < 3) return;
  const char final = s.back();
  if (s[1] == 'O') {
    if (final == 'M') return character(CR, out);  // keypad Enter
    return scan(key_for_final(final), out);
  }
  if (s[2] == '[') {  // ESC [ [ A..E
    if (final >= 'A' && final <= 'E') scan(function_key(final - 'A' + 1), out);
    return;
  }
  if (final == '~') return scan(key_for_tilde(std::atoi(s.c_str() + 2)), out);
  // ESC [ A, ESC [ 1 ; 5 A ... : the key, whatever the modifiers.
  scan(key_for_final(final), out);
}

void KeyDecoder::expire(std::deque<unsigned char>& out) {
  if (seq_.size() == 1) {
    out.push_back(ESC);
  } else if (seq_.size() == 2) {
    scan(alt_scan_code(static_cast<unsigned char>(seq_[1])), out);  // Alt+[ or Alt+O
  }
  seq_.clear();
}

}  // namespace console
