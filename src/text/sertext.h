// SERSTRING: the bounded text every part of the program passes around.
//
// At most 255 8-bit characters, every byte value allowed (NUL and bytes above
// 7Fh included). Positions are 1-based, as everywhere in the program: COPY
// cuts by position and count and gives fewer characters, or none, when the
// text is too short; appending beyond 255 characters keeps the first 255.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

constexpr int SERSTRMAX = 255;

// Control characters of the line and the keyboard.
constexpr unsigned char CR = 0x0D;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char ESC = 0x1B;

class SERSTRING {
 public:
  constexpr SERSTRING() = default;
  SERSTRING(std::string_view s) { assign(s); }  // NOLINT: texts convert freely
  SERSTRING(const char* s) : SERSTRING(std::string_view(s)) {}
  SERSTRING(const std::string& s) : SERSTRING(std::string_view(s)) {}
  explicit SERSTRING(char c) { push(static_cast<unsigned char>(c)); }

  int length() const { return len_; }
  bool empty() const { return len_ == 0; }

  // Character at 1-based position P; NUL for a position outside the text.
  unsigned char at(int p) const { return (p >= 1 && p <= len_) ? buf_[static_cast<std::size_t>(p - 1)] : 0; }
  // First character, NUL for the empty text.
  unsigned char first() const { return at(1); }
  // Replaces the character at 1-based position P; no effect outside the text.
  void set(int p, unsigned char c) {
    if (p >= 1 && p <= len_) buf_[static_cast<std::size_t>(p - 1)] = c;
  }

  // Appends one character; beyond 255 characters nothing is added.
  void push(unsigned char c) {
    if (len_ < SERSTRMAX) buf_[len_++] = c;
  }
  // Appends S; beyond 255 characters the rest is left out.
  void append(std::string_view s) {
    const std::size_t room = static_cast<std::size_t>(SERSTRMAX - len_);
    const std::size_t n = s.size() < room ? s.size() : room;
    if (n > 0) std::memcpy(buf_.data() + len_, s.data(), n);
    len_ = static_cast<std::uint8_t>(len_ + n);
  }
  SERSTRING& operator+=(const SERSTRING& o) {
    for (int i = 1; i <= o.len_; ++i) push(o.at(i));
    return *this;
  }
  friend SERSTRING operator+(SERSTRING a, const SERSTRING& b) { return a += b; }

  void clear() { len_ = 0; }

  std::string_view view() const { return {reinterpret_cast<const char*>(buf_.data()), len_}; }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }

  friend bool operator==(const SERSTRING& a, const SERSTRING& b) { return a.view() == b.view(); }

 private:
  void assign(std::string_view s) {
    const std::size_t n = s.size() < SERSTRMAX ? s.size() : SERSTRMAX;
    if (n > 0) std::memcpy(buf_.data(), s.data(), n);
    len_ = static_cast<std::uint8_t>(n);
  }

  // Only the first len_ bytes are ever read, so the buffer is left as it is
  // on construction (a text is made for every field of every line).
  std::array<unsigned char, SERSTRMAX> buf_;
  std::uint8_t len_ = 0;
};

// COUNT characters of S from 1-based position POS; fewer, or none, where S is
// too short. A position below 1 or a negative count gives the empty text.
SERSTRING COPY(const SERSTRING& S, int POS, int COUNT);

// Number from text (a SERSTRING, or any text as the SERSTRING made from it:
// its first 255 characters). Leading blanks (the space character only) are skipped; the
// whole rest must then be one number, or the result is 0. CODE receives the
// 1-based position of the first bad character, 0 when the text converted.
//
// Integer: optional sign, then decimal digits or "$" and hex digits (0-9, A-F,
// a-f); formed in 32 bits (hex wraps as a 32-bit word, a decimal value outside
// the signed 32-bit range is an error).
std::int32_t VALINT(std::string_view S, int& CODE);

// Real: optional sign, decimal digits, optionally a point and further digits,
// optionally "E" or "e" and an integer as above within -63..63. A value beyond
// the real type's range (about 1.7E38) is an error.
double VALREAL(std::string_view S, int& CODE);

// N in decimal, right-aligned in WIDTH characters with leading blanks; a
// wider number is written whole.
SERSTRING STRINT(long N, int WIDTH);

// Largest magnitude of the program's real type.
constexpr double REALMAX = 1.7014118346046923e38;
