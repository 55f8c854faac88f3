#include "sertext.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

SERSTRING COPY(const SERSTRING& S, int POS, int COUNT) {
  if (POS < 1 || COUNT <= 0 || POS > S.length()) return SERSTRING();
  return SERSTRING(S.view().substr(static_cast<std::size_t>(POS - 1), static_cast<std::size_t>(COUNT)));
}

SERSTRING STRINT(long N, int WIDTH) {
  std::string digits = std::to_string(N);
  if (static_cast<int>(digits.size()) < WIDTH)
    digits.insert(0, static_cast<std::size_t>(WIDTH) - digits.size(), ' ');
  return SERSTRING(digits);
}

namespace {

// A small cursor over a text, 1-based, that reports where parsing stopped.
struct Scan {
  std::string_view s;
  int p = 1;
  unsigned char peek() const { return static_cast<unsigned char>(s[static_cast<std::size_t>(p - 1)]); }
  bool done() const { return p > static_cast<int>(s.size()); }
  bool take(unsigned char c) {
    if (!done() && peek() == c) {
      ++p;
      return true;
    }
    return false;
  }
  void skip_blanks() {
    while (take(' ')) {
    }
  }
};

constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Integer at the cursor: sign, then digits or "$" and hex digits. False with
// the cursor on the bad character when there is none or it does not fit.
bool scan_integer(Scan& sc, std::int64_t& out) {
  bool neg = false;
  if (sc.take('-'))
    neg = true;
  else
    sc.take('+');
  if (sc.take('$')) {
    std::uint32_t v = 0;
    int n = 0;
    while (!sc.done() && hex_value(sc.peek()) >= 0) {
      v = (v << 4) | static_cast<std::uint32_t>(hex_value(sc.peek()));
      ++sc.p;
      ++n;
    }
    if (n == 0) return false;
    // The sign, too, applies to the 32-bit word: "-$80000000" is -2^31.
    out = static_cast<std::int32_t>(neg ? 0u - v : v);
    return true;
  }
  std::int64_t v = 0;
  int n = 0;
  while (!sc.done() && is_digit(sc.peek())) {
    v = v * 10 + (sc.peek() - '0');
    if (v > 2147483648LL) return false;
    ++sc.p;
    ++n;
  }
  if (n == 0) return false;
  out = neg ? -v : v;
  return true;
}

// A text longer than a SERSTRING counts with its first 255 characters, as
// the SERSTRING made from it would.
std::string_view as_text(std::string_view s) { return s.substr(0, SERSTRMAX); }

}  // namespace

std::int32_t VALINT(std::string_view S, int& CODE) {
  Scan sc{as_text(S)};
  sc.skip_blanks();
  std::int64_t v = 0;
  if (!scan_integer(sc, v) || !sc.done() || v > INT32_MAX || v < INT32_MIN) {
    CODE = sc.p;
    return 0;
  }
  CODE = 0;
  return static_cast<std::int32_t>(v);
}

double VALREAL(std::string_view S, int& CODE) {
  S = as_text(S);
  // The grammar is checked here, on the bytes in place; a short decimal is
  // then computed exactly, any other number handed to from_chars in a form it
  // reads exactly (never its own, wider, grammar).
  const auto* const s = reinterpret_cast<const unsigned char*>(S.data());
  const int len = static_cast<int>(S.size());
  int i = 0;  // 0-based: CODE is i + 1
  while (i < len && s[i] == ' ') ++i;
  const bool neg = i < len && s[i] == '-';
  if (neg || (i < len && s[i] == '+')) ++i;
  // The number as an integer MANTISSA times 10^SCALE; exact while it has at
  // most 15 digits (then below 10^15), and not used beyond.
  std::uint64_t mantissa = 0;
  int scale = 0;
  const int number = i;  // digits and point, as from_chars reads them
  while (i < len && is_digit(s[i])) mantissa = mantissa * 10 + (s[i++] - '0');
  int digits = i - number;
  bool ok = digits > 0;
  if (ok && i < len && s[i] == '.') {
    const int fraction = ++i;
    while (i < len && is_digit(s[i])) mantissa = mantissa * 10 + (s[i++] - '0');
    ok = i > fraction;
    scale = fraction - i;
    digits -= scale;
  }
  const int number_end = i;
  std::int64_t e = 0;
  if (ok && i < len && (s[i] == 'E' || s[i] == 'e')) {
    Scan sc{S, i + 2};
    ok = scan_integer(sc, e) && e >= -63 && e <= 63;
    i = sc.p - 1;
    if (ok) scale += static_cast<int>(e);  // a rejected exponent may be any 32-bit value
  }
  if (!ok || i != len) {
    CODE = i + 1;
    return 0;
  }
  double v = 0;
  if (digits <= 15 && scale >= -22 && scale <= 22) {
    // The mantissa (below 10^15 < 2^53) and 10^|scale| (|scale| <= 22) are
    // exact doubles, so one correctly rounded multiplication or division
    // gives the double nearest the decimal, as from_chars does.
    const auto m = static_cast<double>(mantissa);
    v = scale < 0 ? m / powers_of_ten[-scale] : m * powers_of_ten[scale];
    if (neg) v = -v;
  } else {
    // A text holds at most 255 characters, and "e-63" replaces at least "E".
    char digits[SERSTRMAX + 8];
    std::size_t n = 0;
    if (neg) digits[n++] = '-';
    std::memcpy(digits + n, s + number, static_cast<std::size_t>(number_end - number));
    n += static_cast<std::size_t>(number_end - number);
    digits[n++] = 'e';
    n = static_cast<std::size_t>(std::to_chars(digits + n, digits + sizeof digits, e).ptr - digits);
    const auto res = std::from_chars(digits, digits + n, v);
    if (res.ec != std::errc()) {
      CODE = i + 1;
      return 0;
    }
  }
  if (!std::isfinite(v) || std::fabs(v) > REALMAX) {
    CODE = i + 1;
    return 0;
  }
  CODE = 0;
  return v;
}
