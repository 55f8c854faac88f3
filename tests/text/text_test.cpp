#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <random>
#include <string>

#include "sertext.h"

namespace {

TEST(Sertext, HoldsEveryByteAndCapsAt255) {
  // The explicit length is needed because the text begins with a zero byte, where a plain C string
  // would end.
  SERSTRING s(std::string_view("\0\x7F\x80\xFF", 4));
  ASSERT_EQ(s.length(), 4);
  EXPECT_EQ(s.at(1), 0x00);
  EXPECT_EQ(s.at(4), 0xFF);
  EXPECT_EQ(s.at(5), 0);  // outside the text
  EXPECT_EQ(s.at(0), 0);

  // Excess is cut off, not wrapped: a length kept modulo 256 would show 44 here.
  SERSTRING big(std::string(300, 'x'));
  EXPECT_EQ(big.length(), 255);
  SERSTRING near(std::string(254, 'a'));
  // 254 + 3 is two too many, so only the "b" fits, at position 255.
  near += SERSTRING("bcd");
  EXPECT_EQ(near.length(), 255);
  EXPECT_EQ(near.at(255), 'b');
  near.push('z');
  EXPECT_EQ(near.length(), 255);
}

TEST(Sertext, CopyCutsByPositionAndCount) {
  const SERSTRING s("D 03 295.50");
  struct Case {
    int pos, count;
    const char* want;
  } cases[] = {
      {1, 1, "D"},
      {3, 2, "03"},
      {6, 6, "295.50"},
      {10, 6, "50"},
      {12, 1, ""},
      {20, 8, ""},
      {0, 3, ""},
      {-4, 3, ""},
      {1, 0, ""},
      {1, -1, ""},
      {1, 1000, "D 03 295.50"},
      {11, 1, "0"},
      {2, INT_MAX, " 03 295.50"},
  };
  for (const auto& c : cases) EXPECT_EQ(COPY(s, c.pos, c.count).str(), c.want) << c.pos << "," << c.count;
}

struct IntCase {
  const char* text;
  std::int32_t value;
  bool ok;
};

TEST(Sertext, IntegerFromText) {
  const IntCase cases[] = {
      {"03", 3, true},
      {"07", 7, true},
      {"99", 99, true},
      {"$C", 12, true},
      {"$c", 12, true},
      {"  25", 25, true},
      {"-5", -5, true},
      {"+5", 5, true},
      {"$FFFFFFFF", -1, true},
      {"$7FFFFFFF", 2147483647, true},
      {"2147483647", 2147483647, true},
      {"-2147483648", INT32_MIN, true},
      {"2147483648", 0, false},
      {"99999999999", 0, false},
      {"  ", 0, false},
      {"", 0, false},
      {"-", 0, false},
      {"$", 0, false},
      {"E7", 0, false},
      {"7 ", 0, false},
      {"1.0", 0, false},
      {"\t7", 0, false},
      {"0x10", 0, false},
      {"$G", 0, false},
  };
  for (const auto& c : cases) {
    int code = -1;
    EXPECT_EQ(VALINT(c.text, code), c.value) << '"' << c.text << '"';
    EXPECT_EQ(code == 0, c.ok) << '"' << c.text << '"';
  }
}

// A hex value is a 32-bit word, and so is its negation: "-$80000000" is the
// one negative word whose negation is itself.
TEST(Sertext, HexIntegersAreThirtyTwoBitWords) {
  const IntCase cases[] = {
      {"$7FFFFFFF", 2147483647, true}, {"-$7FFFFFFF", -2147483647, true}, {"$80000000", INT32_MIN, true},
      {"-$80000000", INT32_MIN, true}, {"$FFFFFFFF", -1, true},           {"-$FFFFFFFF", 1, true},
      {"$100000000", 0, true},         {"-$100000000", 0, true},          {"-$80000001", 2147483647, true},
  };
  for (const auto& c : cases) {
    int code = -1;
    EXPECT_EQ(VALINT(c.text, code), c.value) << '"' << c.text << '"';
    EXPECT_EQ(code == 0, c.ok) << '"' << c.text << '"';
  }
}

struct RealCase {
  const char* text;
  double value;
  bool ok;
};

TEST(Sertext, RealFromText) {
  const RealCase cases[] = {
      {"295.50", 295.5, true},  {" -3.25", -3.25, true},
      {"00000100", 100, true},  {"2.5E02", 250, true},
      {"2.5e02", 250, true},    {"-0.001", -0.001, true},
      {"400.00", 400, true},    {"4999.875", 4999.875, true},
      {"1E$A", 1e10, true},     {"1e+3", 1000, true},
      {"1E-63", 1e-63, true},   {"1E63", 0, false},  // beyond the real range
      {"1.7E38", 1.7e38, true}, {"1.8E38", 0, false},
      {"1E64", 0, false},       {"1E-64", 0, false},
      {" 77.5 ", 0, false},     {"295.5 ", 0, false},
      {"", 0, false},           {"      ", 0, false},
      {"-", 0, false},          {"+", 0, false},
      {".5", 0, false},         {"5.", 0, false},
      {"5.E3", 0, false},       {"1E", 0, false},
      {"inf", 0, false},        {"nan", 0, false},
      {"0x1p3", 0, false},      {"$C", 0, false},
      {"E77A", 0, false},       {"A", 0, false},
      {"1,5", 0, false},        {"--1", 0, false},
  };
  for (const auto& c : cases) {
    int code = -1;
    EXPECT_DOUBLE_EQ(VALREAL(c.text, code), c.value) << '"' << c.text << '"';
    EXPECT_EQ(code == 0, c.ok) << '"' << c.text << '"';
  }
}

// An exponent outside -63..63 is rejected before it is used: one near the
// ends of the 32-bit range must not overflow the scale it would be added to.
TEST(Sertext, ExponentOutOfRangeIsRejectedWhateverItsSize) {
  // $80000000 is -2147483648 as a word, so taking off one more for the decimal in "1.0" would
  // overflow. $FFFFFFC0 is -64, one step outside the range, and is refused even though the digits
  // are all zero.
  for (const char* text : {"1.0e$80000000", "1.0e-$80000000", "1.0e-2147483648", "1.5E$80000001",
                           "12.25e2147483647", "1e$7FFFFFFF", "0.000e$FFFFFFC0"}) {
    int code = -1;
    EXPECT_EQ(VALREAL(text, code), 0) << text;
    EXPECT_NE(code, 0) << text;
  }
}

// VALREAL computes short decimals itself and hands the rest to from_chars:
// every well-formed text must give the very double from_chars reads from it.
TEST(Sertext, RealFromTextIsTheNearestDouble) {
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937_64 rng(77);
  auto digits = [&rng](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d.push_back(static_cast<char>('0' + rng() % 10));
    return d;
  };
  for (int i = 0; i < 100000; ++i) {
    const char* const signs[] = {"", "-", "+"};
    const std::string sign = signs[rng() % 3];
    std::string number = digits(1 + static_cast<int>(rng() % 18));
    // Up to 18 digits before the point and 24 after it go well past a double's precision, so long
    // texts are covered as well as short ones.
    if (rng() % 4 != 0) number += "." + digits(1 + static_cast<int>(rng() % 24));
    // Exponents stay within -63..63, so a text can be refused only for the size of its value.
    if (rng() % 4 == 0)
      number += std::string(rng() % 2 ? "E" : "e") + (rng() % 2 ? "-" : "") + std::to_string(rng() % 64);
    const std::string text = sign + number;
    const std::string plain = (sign == "-" ? "-" : "") + number;  // from_chars takes no '+'
    double want = 0;
    const auto res = std::from_chars(plain.data(), plain.data() + plain.size(), want);
    // REALMAX lies far below the largest double, so from_chars accepts values that VALREAL must
    // refuse.
    const bool ok = res.ec == std::errc() && std::isfinite(want) && std::fabs(want) <= REALMAX;
    int code = -1;
    const double got = VALREAL(text, code);
    ASSERT_EQ(code == 0, ok) << text;
    if (ok) {
      ASSERT_EQ(got, want) << text;
      // -0.0 == 0.0 holds, so the comparison above would miss a lost sign on a text such as
      // "-0.0".
      ASSERT_EQ(std::signbit(got), std::signbit(want)) << text;
    }
  }
}

// Numbers are read from any text as from the SERSTRING made of it.
TEST(Sertext, ALongerTextCountsWithItsFirst255Characters) {
  int code = -1;
  // The blanks leave room for two characters, so the "x" would be the 256th and is never seen.
  EXPECT_EQ(VALINT(std::string(253, ' ') + "12x", code), 12);
  EXPECT_EQ(code, 0);
  // 250 blanks and the five characters of "2.5E1" fill the 255 exactly. One more blank, as below,
  // pushes out the "1" and leaves an exponent without digits.
  EXPECT_EQ(VALREAL(std::string(250, ' ') + "2.5E1xyz", code), 25);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(VALREAL(std::string(251, ' ') + "2.5E1", code), 0);
  EXPECT_EQ(code, 256);  // the text ends after the "E"
}

TEST(Sertext, CodeMarksFirstBadCharacter) {
  int code = 0;
  VALREAL(" 77.5 ", code);
  // The number itself ends at position 5; the trailing blank at 6 is what gets reported, and the
  // leading one counts as position 1.
  EXPECT_EQ(code, 6);
  VALINT("7x", code);
  EXPECT_EQ(code, 2);
}

}  // namespace
