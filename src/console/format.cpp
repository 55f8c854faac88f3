#include "format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// Cuts A (finite, >= 0) to 11 significant digits, half away from zero.
Decimal to_decimal(double a) {
  Decimal d;
  if (a == 0) return d;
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

}  // namespace

std::string format_int(long n, int width) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  return pad_left(std::string(buf, res.ptr), width);
}

std::string format_real(double r, int width, int decimals) {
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

}  // namespace console
