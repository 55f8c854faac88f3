// Times as the program's files write them (the CSV record, the frame log).
#pragma once

#include <cstdint>
#include <string>

// "2026-12-22T17:40:01.123Z": UTC, milliseconds cut, not rounded.
void append_utc_ms(std::string& out, std::int64_t unix_ns);
// "12.345": seconds with three decimals, cut ("-0.250" below zero).
void append_seconds_ms(std::string& out, std::int64_t ns);
