#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "format.h"

namespace {

using console::format_int;
using console::format_real;

struct RealCase {
  double r;
  int width, decimals;
  const char* want;
};

TEST(FormatReal, ValuesTheProgramShows) {
  const RealCase cases[] = {
      {295.5, 6, 2, "295.50"},
      {-3.25, 6, 2, " -3.25"},
      {0, 6, 2, "  0.00"},
      {400, 6, 2, "400.00"},
      {2.5, 6, 2, "  2.50"},
      {4999.875, 10, 3, "  4999.875"},
      {100, 10, 3, "   100.000"},
      {12345678, 10, 3, "12345678.000"},  // wider than 10: written whole
      {0.5, 0, 0, "1"},
      {7, 0, 0, "7"},
      {-7, 4, 0, "  -7"},
      {0.04, 0, 1, "0.0"},
      {999.995, 0, 2, "1000.00"},  // carry through every digit
      {9.99, 0, 1, "10.0"},
      {0.0001234, 0, 8, "0.00012340"},
      {-0.0, 5, 1, "  0.0"},  // negative zero is not a negative value
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_real(c.r, c.width, c.decimals), c.want) << c.r << ":" << c.width << ":" << c.decimals;
}

TEST(FormatReal, RoundsHalfAwayFromZeroInDecimal) {
  const RealCase cases[] = {
      {0.125, 0, 2, "0.13"},   {-0.125, 0, 2, "-0.13"}, {2.675, 0, 2, "2.68"},  // 2.67499999... in binary
      {1.005, 0, 2, "1.01"},   {-2.675, 0, 2, "-2.68"}, {0.045, 0, 2, "0.05"},
      {2.5, 0, 0, "3"},        {-2.5, 0, 0, "-3"},      {0.124, 0, 2, "0.12"},
      {1.0049999, 0, 2, "1.00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_real(c.r, c.width, c.decimals), c.want) << c.r << ":" << c.width << ":" << c.decimals;
}

TEST(FormatReal, NegativeValuesKeepTheirSignWhenTheyRoundToZero) {
  const RealCase cases[] = {
      {-0.001, 6, 2, " -0.00"}, {-0.004, 0, 2, "-0.00"}, {-0.4, 0, 0, "-0"},
      {-1e-300, 0, 3, "-0.000"}, {-0.005, 0, 2, "-0.01"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_real(c.r, c.width, c.decimals), c.want) << c.r << ":" << c.width << ":" << c.decimals;
}

TEST(FormatReal, OnlyElevenSignificantDigitsCount) {
  const RealCase cases[] = {
      {123456789012345.0, 0, 2, "123456789010000.00"},
      {1e-12, 0, 2, "0.00"},
      {12345678901.23, 0, 2, "12345678901.00"},
      {1234567890.123, 0, 3, "1234567890.100"},
      {99999999999.5, 0, 0, "100000000000"},    // 12th digit 5: rounds up at digit 11
      {100000000005.0, 0, 0, "100000000010"},   // exact half at digit 12: away from zero
      {100000000004.0, 0, 0, "100000000000"},
      {0.333333333333333, 0, 15, "0.333333333330000"},
      {1e20, 0, 1, "100000000000000000000.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_real(c.r, c.width, c.decimals), c.want) << c.r << ":" << c.width << ":" << c.decimals;
}

TEST(FormatReal, OddArguments) {
  EXPECT_EQ(format_real(1.5, -3, 1), "1.5");  // negative width: as narrow as it gets
  EXPECT_EQ(format_real(1.5, 0, -2), "2");    // negative decimals: none
  EXPECT_EQ(format_real(NAN, 5, 2), "  NAN");
  EXPECT_EQ(format_real(INFINITY, 0, 2), "INF");
  EXPECT_EQ(format_real(-INFINITY, 5, 2), " -INF");
  EXPECT_EQ(format_real(1e300, 0, 0).size(), 301u);
}

TEST(FormatInt, RightAlignedOrWhole) {
  const struct {
    long n;
    int width;
    const char* want;
  } cases[] = {
      {3, 2, " 3"},   {-5, 3, " -5"}, {12345, 2, "12345"}, {0, 0, "0"},
      {0, 1, "0"},    {7, -4, "7"},   {-12, 3, "-12"},     {42, 6, "    42"},
      {LONG_MIN, 0, "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_int(c.n, c.width), c.want) << c.n << ":" << c.width;
}

}  // namespace
