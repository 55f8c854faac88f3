// What every target shares: a failed oracle is a finding, reported like a
// crash (libFuzzer saves the input and stops).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Prints WHAT and the two texts that differ, then aborts.
[[noreturn]] inline void fuzz_finding(const char* what, std::string_view got = {}, std::string_view want = {}) {
  auto show = [](const char* name, std::string_view s) {
    std::fprintf(stderr, "  %s (%zu bytes): \"", name, s.size());
    for (const char c : s) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\')
        std::fputc(b, stderr);
      else
        std::fprintf(stderr, "\\x%02x", b);
    }
    std::fputs("\"\n", stderr);
  };
  std::fprintf(stderr, "\nFINDING: %s\n", what);
  if (!got.empty() || !want.empty()) {
    show("got", got);
    show("want", want);
  }
  std::abort();
}

#define FUZZ_CHECK(cond, ...)                                         \
  do {                                                                \
    if (!(cond)) fuzz_finding("check failed: " #cond, ##__VA_ARGS__); \
  } while (0)

// The bytes of a fuzz input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
