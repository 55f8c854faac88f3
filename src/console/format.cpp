#include "format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace console {

namespace {

constexpr int significant_digits = 11;

std::string pad_left(std::string s, int width) {
  if (width > 0 && static_cast<int>(s.size()) < width)
    s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
  return s;
}

// A non-negative value as 11 significant decimal digits: value =
// 0.d1 d2 ... d11 * 10^(point), each digit 0..9.
struct Decimal {
  int digits[significant_digits] = {};
  int point = 0;  // number of digits before the decimal point (may be <= 0)
};

// Digits of A in "%.Ne" form: a mantissa "d.ddd..." and the exponent.
std::string scientific(double a, int precision, int& exponent) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%.*e", precision, a);
  std::string s(buf);
  const auto e = s.find('e');
  exponent = std::atoi(s.c_str() + e + 1);
  std::string digits;
  for (std::size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits.push_back(s[i]);
  return digits;
}

// The shortest text that reads back as A (finite, > 0), as digits and the
// exponent of the first; false when it has more than 11 digits. Then it is
// already A cut to 11 significant digits: A lies within half a unit of its
// 16th or 17th digit of that text, far inside half a unit of the 11th.
bool shortest(double a, Decimal& d) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  if (ec != std::errc()) return false;
  int n = 0;
  const char* p = buf;
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.') continue;
    if (n == significant_digits) return false;
    d.digits[n++] = *p - '0';
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  d.point = exponent + 1;
  return true;
}

// Cuts A (finite, >= 0) to 11 significant digits, half away from zero.
Decimal to_decimal(double a) {
  Decimal d;
  if (a == 0) return d;
  if (shortest(a, d)) return d;
  d = Decimal{};
  int exponent = 0;
  // 26 digits settle the rounding unless they read "5" then only zeros: that
  // may be an exact half or a value just below it, so look at the exact
  // expansion (a double has at most 767 significant digits).
  std::string digits = scientific(a, 25, exponent);
  if (digits[significant_digits] == '5' &&
      digits.find_first_not_of('0', significant_digits + 1) == std::string::npos)
    digits = scientific(a, 780, exponent);
  const bool up = digits[significant_digits] >= '5';
  for (int i = 0; i < significant_digits; ++i) d.digits[i] = digits[i] - '0';
  d.point = exponent + 1;
  if (up) {
    int i = significant_digits - 1;
    while (i >= 0 && d.digits[i] == 9) d.digits[i--] = 0;
    if (i >= 0) {
      ++d.digits[i];
    } else {  // 9.9999999999|5 -> 10.000000000
      d.digits[0] = 1;
      ++d.point;
    }
  }
  return d;
}

// The length of TEXT (N characters) right-aligned in WIDTH.
std::size_t aligned_size(std::size_t n, int width) {
  return width > 0 && static_cast<std::size_t>(width) > n ? static_cast<std::size_t>(width) : n;
}

// TEXT right-aligned in WIDTH into OUT (room for aligned_size).
void align(const char* text, std::size_t n, int width, char* out) {
  const std::size_t pad = aligned_size(n, width) - n;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, text, n);
}

// The same for a short TEXT with room for 16 bytes before its end, and a
// result of 8 to 16 bytes (every field of a data row): the blanks go in
// before the text where it stands, and the whole goes out as two eight-byte
// copies, where the general way takes two calls. False, with nothing done,
// for any other size or too little ROOM.
bool align_short(char* text, std::size_t n, int width, char* out, std::size_t room, std::size_t& size) {
  size = aligned_size(n, width);
  if (size < 8 || size > 16 || size > room) return false;
  char* const end = text + n;
  for (char* q = end - size; q < text; ++q) *q = ' ';
  std::memcpy(out, end - size, 8);
  std::memcpy(out + size - 8, end - 8, 8);
  return true;
}

// TEXT right-aligned in WIDTH into OUT when it fits in ROOM: its length, else 0.
std::size_t align_into(const char* text, std::size_t n, int width, char* out, std::size_t room) {
  const std::size_t size = aligned_size(n, width);
  if (size > room) return 0;
  align(text, n, width, out);
  return size;
}

// TEXT right-aligned in WIDTH, as a string.
std::string padded(const char* text, std::size_t n, int width) {
  std::string out(aligned_size(n, width), ' ');
  align(text, n, width, out.data());
  return out;
}

constexpr double powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};
constexpr int fast_decimals = 10;
constexpr double fast_limit = 1e11;  // n below this has at most 11 digits

// Room for the short cut's text: 11 digits, a leading 0, point and sign.
constexpr std::size_t fast_room = 16;

// The common case of format_real without the general path's digit strings.
// For n = |r| * 10^d rounded: when n / 10^d (n and 10^d exact doubles, the
// division correctly rounded) gives |r| back, |r| is the double nearest the
// decimal n / 10^d. That decimal has at most 11 significant digits, and |r|
// lies within half an ulp (2^-53 relative) of it, far inside half a unit of
// the 11th digit (over 10^-12 relative), so cutting |r| to 11 digits gives
// n / 10^d exactly, and its digits below 10^-d are all 0: nothing to round.
// The text is then n with the point put in, written backwards so that it
// ends just before END; its first character, nullptr when the test fails.
// DECIMALS is at least 0.
char* format_real_fast(double r, int decimals, char* end) {
  if (decimals > fast_decimals) return nullptr;
  const double a = std::fabs(r);
  const double scale = powers_of_ten[decimals];
  const double scaled = a * scale;
  if (!(scaled < fast_limit)) return nullptr;  // NaN and infinities too
  // Any candidate will do: the test below decides.
  const auto n = static_cast<long long>(scaled + 0.5);
  if (static_cast<double>(n) / scale != a) return nullptr;
  // Digits of n, at least decimals + 1 of them (leading zeros).
  char* p = end;
  auto v = static_cast<unsigned long long>(n);
  for (int i = 0; i < decimals; ++i) {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  if (decimals > 0) *--p = '.';
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (r < 0) *--p = '-';
  return p;
}

}  // namespace

std::string format_int(long n, int width) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  return padded(buf, static_cast<std::size_t>(res.ptr - buf), width);
}

std::size_t format_int_into(char* out, std::size_t room, long n, int width) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  return align_into(buf, static_cast<std::size_t>(res.ptr - buf), width, out, room);
}

std::string format_real(double r, int width, int decimals) {
  if (decimals < 0) decimals = 0;
  char buf[fast_room];
  char* const end = buf + sizeof buf;
  if (const char* p = format_real_fast(r, decimals, end)) return padded(p, static_cast<std::size_t>(end - p), width);
  return detail::format_real_general(r, width, decimals);
}

std::size_t format_real_into(char* out, std::size_t room, double r, int width, int decimals) {
  if (decimals < 0) decimals = 0;
  char buf[fast_room];
  char* const end = buf + sizeof buf;
  if (char* const p = format_real_fast(r, decimals, end)) {
    const auto n = static_cast<std::size_t>(end - p);
    if (std::size_t size; align_short(p, n, width, out, room, size)) return size;
    return align_into(p, n, width, out, room);
  }
  const std::string text = detail::format_real_general(r, width, decimals);
  return align_into(text.data(), text.size(), 0, out, room);
}

namespace detail {

std::string format_real_general(double r, int width, int decimals) {
  if (std::isnan(r)) return pad_left("NAN", width);
  if (std::isinf(r)) return pad_left(r < 0 ? "-INF" : "INF", width);
  if (decimals < 0) decimals = 0;

  const Decimal d = to_decimal(std::fabs(r));
  // Digit for place 10^p (p = 0 units, p = -1 tenths, ...).
  auto digit_at = [&d](int p) {
    const int i = d.point - 1 - p;
    return (i >= 0 && i < significant_digits) ? d.digits[i] : 0;
  };

  // Places from the highest (at least the units) down to 10^-decimals.
  const int top = std::max(d.point - 1, 0);
  std::string out;  // digits only, most significant first
  for (int p = top; p >= -decimals; --p) out.push_back(static_cast<char>('0' + digit_at(p)));
  if (digit_at(-decimals - 1) >= 5) {  // half away from zero, on the decimal digits
    int i = static_cast<int>(out.size()) - 1;
    while (i >= 0 && out[static_cast<std::size_t>(i)] == '9') out[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0)
      ++out[static_cast<std::size_t>(i)];
    else
      out.insert(out.begin(), '1');
  }
  // Leading zeros of the integer part go, one digit before the point stays.
  const std::size_t int_digits = out.size() - static_cast<std::size_t>(decimals);
  std::size_t first = 0;
  while (first + 1 < int_digits && out[first] == '0') ++first;

  std::string text = r < 0 ? "-" : "";
  text.append(out, first, int_digits - first);
  if (decimals > 0) {
    text.push_back('.');
    text.append(out, int_digits, std::string::npos);
  }
  return pad_left(std::move(text), width);
}

}  // namespace detail

}  // namespace console
