// What the console's write-real-in-width-and-decimals must show, worked out
// another way than console/format.cpp: from the double's exact value in
// decimal (its binary mantissa times a power of two, multiplied out in big
// decimal arithmetic), with no printf, no to_chars and no floating point
// after the first split.
//
//   reference_real(r, width, decimals)
//     r cut to 11 significant digits (half away from zero), then rounded to
//     DECIMALS places (half away from zero), at least one digit before the
//     point, '-' before every negative value (also one that rounds to 0),
//     right-aligned in WIDTH; a negative DECIMALS counts as none. Not a
//     number and the infinities are "NAN", "INF" and "-INF".
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace reference {

// A big natural number as decimal digits, least significant first.
using Digits = std::vector<std::uint8_t>;

inline void multiply(Digits& n, std::uint64_t factor) {
  std::uint64_t carry = 0;
  for (auto& d : n) {
    const std::uint64_t v = d * factor + carry;
    d = static_cast<std::uint8_t>(v % 10);
    carry = v / 10;
  }
  for (; carry > 0; carry /= 10) n.push_back(static_cast<std::uint8_t>(carry % 10));
}

// |R| (finite, not 0) exactly, as digits, most significant first, and the
// number of digits before the decimal point (0 or less below 0.1).
inline std::string exact_decimal(double r, int& point) {
  int e = 0;
  const double f = std::frexp(std::fabs(r), &e);  // |r| = f * 2^e, 0.5 <= f < 1
  auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));
  e -= 53;  // |r| = m * 2^e, exactly
  Digits n;
  for (; m > 0; m /= 10) n.push_back(static_cast<std::uint8_t>(m % 10));
  int scale = 0;  // |r| = n * 10^scale
  if (e >= 0) {
    for (; e >= 30; e -= 30) multiply(n, std::uint64_t{1} << 30);
    multiply(n, std::uint64_t{1} << e);
  } else {
    // m * 2^e = m * 5^-e / 10^-e
    scale = e;
    for (int k = -e; k > 0; k -= 13) {  // 5^13 at a time
      std::uint64_t p = 1;
      for (int i = 0; i < std::min(k, 13); ++i) p *= 5;
      multiply(n, p);
    }
  }
  while (n.size() > 1 && n.back() == 0) n.pop_back();
  std::string s;
  for (auto it = n.rbegin(); it != n.rend(); ++it) s.push_back(static_cast<char>('0' + *it));
  point = static_cast<int>(s.size()) + scale;
  return s;
}

// Adds one to a string of decimal digits; a carry out of the top makes it longer.
inline void increment(std::string& digits) {
  for (auto i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

inline std::string reference_real(double r, int width, int decimals) {
  std::string text;
  if (std::isnan(r)) {
    text = "NAN";
  } else if (std::isinf(r)) {
    text = r < 0 ? "-INF" : "INF";
  } else {
    decimals = std::max(decimals, 0);
    std::string scaled = "0";  // |r| * 10^decimals, rounded
    if (r != 0) {
      int point = 0;
      std::string digits = exact_decimal(r, point);
      if (digits.size() > 11) {  // 11 significant digits, half away from zero
        const bool up = digits[11] >= '5';
        digits.resize(11);
        if (up) {
          increment(digits);
          if (digits.size() > 11) {  // 99999999999|5 -> 100000000000
            digits.pop_back();
            ++point;
          }
        }
      }
      // The value is 0.DIGITS * 10^point; keep the digits above 10^-decimals.
      const long keep = static_cast<long>(point) + decimals;
      const long n = static_cast<long>(digits.size());
      if (keep >= n) {
        scaled = digits + std::string(static_cast<std::size_t>(keep - n), '0');
      } else if (keep >= 0) {
        scaled = keep > 0 ? digits.substr(0, static_cast<std::size_t>(keep)) : "0";
        if (digits[static_cast<std::size_t>(keep)] >= '5') increment(scaled);
      }  // else below a tenth of the last place: 0
    }
    if (scaled.size() < static_cast<std::size_t>(decimals) + 1)
      scaled.insert(0, static_cast<std::size_t>(decimals) + 1 - scaled.size(), '0');
    // Leading zeros of the whole part go, one digit stays.
    const std::size_t whole = scaled.size() - static_cast<std::size_t>(decimals);
    std::size_t first = 0;
    while (first + 1 < whole && scaled[first] == '0') ++first;
    if (r < 0) text = "-";
    text += scaled.substr(first, whole - first);
    if (decimals > 0) text += "." + scaled.substr(whole);
  }
  if (width > 0 && text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

}  // namespace reference
