// How the server reads a request's target before the library does: the
// arguments counted for the 414, the escapes decoded in place.
#include "http_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using monitor::detail::query_parameters;
using monitor::detail::unescape;

TEST(HttpParts, QueryParametersCountedFromTheFirstQuestionMark) {
  struct Case {
    const char* target;
    std::size_t parameters;
  } cases[] = {
      {"/a", 0},       {"/a?", 0},        {"/a?x", 1}, {"/a?x=1&y", 2}, {"/a?&", 2},     {"/a?x&&", 3},
      {"/a?x?y&z", 2}, {"/a?x=%26&y", 2}, {"?", 0},    {"", 0},         {"/a&b?x&y", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(query_parameters(c.target), c.parameters) << c.target;
}

TEST(HttpParts, UnescapeDecodesWholeEscapesOnlyAndStopsAtTheEnd) {
  struct Case {
    std::string text, decoded;
    bool nul;
  } cases[] = {
      {"/app%2Ejs", "/app.js", false},
      {"%41%62%7a%7A", "Abzz", false},
      {"%2525", "%25", false},  // decoded once
      {"%", "%", false},
      {"%4", "%4", false},  // cut short at the end: kept, nothing read past it
      {"a%4", "a%4", false},
      {"%g1%1g%%41", "%g1%1g%A", false},
      {"x%00y", std::string("x\0y", 3), true},
      {"%00", std::string(1, '\0'), true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    std::string buffer = c.text;
    bool nul = false;
    const std::size_t size = unescape(buffer.data(), nul);
    EXPECT_EQ(std::string(buffer.data(), size), c.decoded) << c.text;
    EXPECT_EQ(buffer[size], '\0') << c.text;
    EXPECT_EQ(nul, c.nul) << c.text;
  }
}

}  // namespace
