#include "sertext.h"

#include <charconv>
#include <cmath>
#include <string>

SERSTRING COPY(const SERSTRING& S, int POS, int COUNT) {
  SERSTRING r;
  if (POS < 1 || COUNT <= 0) return r;
  for (int p = POS; p <= S.length() && p < POS + COUNT; ++p) r.push(S.at(p));
  return r;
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
  const SERSTRING& s;
  int p = 1;
  unsigned char peek() const { return s.at(p); }
  bool done() const { return p > s.length(); }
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
  if (sc.take('-')) neg = true;
  else sc.take('+');
  if (sc.take('$')) {
    std::uint32_t v = 0;
    int n = 0;
    while (!sc.done() && hex_value(sc.peek()) >= 0) {
      v = (v << 4) | static_cast<std::uint32_t>(hex_value(sc.peek()));
      ++sc.p;
      ++n;
    }
    if (n == 0) return false;
    std::int64_t sv = static_cast<std::int32_t>(v);
    out = neg ? -sv : sv;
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

}  // namespace

std::int32_t VALINT(const SERSTRING& S, int& CODE) {
  Scan sc{S};
  sc.skip_blanks();
  std::int64_t v = 0;
  if (!scan_integer(sc, v) || !sc.done() || v > INT32_MAX || v < INT32_MIN) {
    CODE = sc.p;
    return 0;
  }
  CODE = 0;
  return static_cast<std::int32_t>(v);
}

double VALREAL(const SERSTRING& S, int& CODE) {
  Scan sc{S};
  sc.skip_blanks();
  // The grammar is checked here; the checked digits are then handed to
  // from_chars in a form it reads exactly (never its own, wider, grammar).
  std::string digits;
  if (sc.take('-')) digits.push_back('-');
  else sc.take('+');
  int n = 0;
  while (!sc.done() && is_digit(sc.peek())) {
    digits.push_back(static_cast<char>(sc.peek()));
    ++sc.p;
    ++n;
  }
  bool ok = n > 0;
  if (ok && sc.take('.')) {
    digits.push_back('.');
    int f = 0;
    while (!sc.done() && is_digit(sc.peek())) {
      digits.push_back(static_cast<char>(sc.peek()));
      ++sc.p;
      ++f;
    }
    ok = f > 0;
  }
  if (ok && (sc.take('E') || sc.take('e'))) {
    std::int64_t e = 0;
    ok = scan_integer(sc, e) && e >= -63 && e <= 63;
    if (ok) digits += "e" + std::to_string(e);
  }
  if (!ok || !sc.done()) {
    CODE = sc.p;
    return 0;
  }
  double v = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (res.ec != std::errc() || !std::isfinite(v) || std::fabs(v) > REALMAX) {
    CODE = sc.p;
    return 0;
  }
  CODE = 0;
  return v;
}
