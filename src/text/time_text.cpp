/*
 * Appends nanosecond times to the caller's string as UTC dates or as plain seconds. Times are
 * floored to milliseconds, then to seconds, so the remainder left for the three decimals is 0 to
 * 999 even before zero. UtcMsText takes its date text from append_utc_ms and reuses it until the
 * second changes.
 */
#include "time_text.h"

#include <time.h>

#include <charconv>
#include <cstdio>

namespace {

// Floor division: times before 1970 still cut towards the earlier second.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  // Division cuts towards zero, so an inexact quotient of unlike signs is one too high: -1 / 1000
  // gives 0, returned as -1.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// MS must be within 0 to 999, or the characters pushed are not digits.
void append_ms(std::string& out, std::int64_t ms) {
  out.push_back(static_cast<char>('0' + ms / 100));
  out.push_back(static_cast<char>('0' + ms / 10 % 10));
  out.push_back(static_cast<char>('0' + ms % 10));
}

}  // namespace

void append_utc_ms(std::string& out, std::int64_t unix_ns) {
  const std::int64_t ms = floor_div(unix_ns, 1'000'000);
  const std::int64_t sec = floor_div(ms, 1000);
  const time_t t = static_cast<time_t>(sec);
  tm parts{};
  gmtime_r(&t, &parts);
  char buf[40];
  const int n =
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                    parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms - sec * 1000));
  out.append(buf, static_cast<std::size_t>(n));
}

void append_seconds_ms(std::string& out, std::int64_t ns) {
  const std::int64_t ms = floor_div(ns, 1'000'000);
  const std::int64_t sec = floor_div(ms, 1000);
  if (sec < 0 && ms % 1000 != 0) {
    // -0.250 s: the whole part alone would read as 0.
    out.push_back('-');
    // -250 ms floors to second -1, so the digits are taken from +250 ms. A whole -2 s skips this
    // branch and gives "-2.000".
    append_seconds_ms(out, -ns);
    return;
  }
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, sec);
  out.append(buf, r.ptr);
  out.push_back('.');
  append_ms(out, ms - sec * 1000);
}

void UtcMsText::append(std::string& out, std::int64_t unix_ns) {
  const std::int64_t ms = floor_div(unix_ns, 1'000'000);
  const std::int64_t sec = floor_div(ms, 1000);
  if (sec != second_) {
    second_text_.clear();
    append_utc_ms(second_text_, sec * 1'000'000'000);
    // The text was made for a whole second, so what goes is "000Z".
    second_text_.resize(second_text_.size() - 4);  // keep "....:SS."
    second_ = sec;
  }
  out += second_text_;
  append_ms(out, ms - sec * 1000);
  out.push_back('Z');
}
