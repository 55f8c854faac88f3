// Times as the program's files write them (the CSV record, the frame log).
#pragma once

#include <climits>
#include <cstdint>
#include <string>

// "2026-12-22T17:40:01.123Z": UTC, milliseconds cut, not rounded.
void append_utc_ms(std::string& out, std::int64_t unix_ns);
// "12.345": seconds with three decimals, cut ("-0.250" below zero).
void append_seconds_ms(std::string& out, std::int64_t ns);

// append_utc_ms for many times in a row: the text of the last second is
// kept, so a second's worth of them costs one gmtime.
class UtcMsText {
 public:
  void append(std::string& out, std::int64_t unix_ns);

 private:
  std::int64_t second_ = INT64_MIN;
  std::string second_text_;  // "2026-12-22T17:40:01."
};
