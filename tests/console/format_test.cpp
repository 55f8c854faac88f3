/*
 * Checks the text made from reals and integers: padding, rounding and what odd arguments give.
 * Tables written by hand pin down the rules: a real is rounded to eleven significant digits, then
 * half away from zero to its decimals, and a width adds blanks on the left but never shortens.
 * After that reference_real is the judge for edge values, their neighbours and random ones, all
 * compared through one helper.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cfloat>
#include <cmath>
#include <iomanip>
#include <random>
#include <string>

#include "format.h"
#include "real_reference.h"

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
      {295.5, 6, 2, "295.50"},    {-3.25, 6, 2, " -3.25"},
      {0, 6, 2, "  0.00"},        {400, 6, 2, "400.00"},
      {2.5, 6, 2, "  2.50"},      {4999.875, 10, 3, "  4999.875"},
      {100, 10, 3, "   100.000"}, {12345678, 10, 3, "12345678.000"},  // wider than 10: written whole
      {0.5, 0, 0, "1"},           {7, 0, 0, "7"},
      {-7, 4, 0, "  -7"},         {0.04, 0, 1, "0.0"},
      {999.995, 0, 2, "1000.00"},  // carry through every digit
      {9.99, 0, 1, "10.0"},       {0.0001234, 0, 8, "0.00012340"},
      {-0.0, 5, 1, "  0.0"},  // negative zero is not a negative value
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_real(c.r, c.width, c.decimals), c.want) << c.r << ":" << c.width << ":" << c.decimals;
}

TEST(FormatReal, RoundsHalfAwayFromZeroInDecimal) {
  // 2.675 is stored just below the half, yet gives 2.68: at eleven significant digits it is
  // 2.6750000000 again, and that half goes away from zero. 1.0049999 differs from the half within
  // eleven digits, so it stays 1.00.
  const RealCase cases[] = {
      {0.125, 0, 2, "0.13"}, {-0.125, 0, 2, "-0.13"}, {2.675, 0, 2, "2.68"},  // 2.67499999... in binary
      {1.005, 0, 2, "1.01"}, {-2.675, 0, 2, "-2.68"}, {0.045, 0, 2, "0.05"},     {2.5, 0, 0, "3"},
      {-2.5, 0, 0, "-3"},    {0.124, 0, 2, "0.12"},   {1.0049999, 0, 2, "1.00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_real(c.r, c.width, c.decimals), c.want) << c.r << ":" << c.width << ":" << c.decimals;
}

TEST(FormatReal, NegativeValuesKeepTheirSignWhenTheyRoundToZero) {
  // The sign comes from the value before rounding: -0.001 rounds to zero and keeps its minus,
  // while -0.0 in the first table, not being below zero, gets none.
  const RealCase cases[] = {
      {-0.001, 6, 2, " -0.00"},  {-0.004, 0, 2, "-0.00"}, {-0.4, 0, 0, "-0"},
      {-1e-300, 0, 3, "-0.000"}, {-0.005, 0, 2, "-0.01"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_real(c.r, c.width, c.decimals), c.want) << c.r << ":" << c.width << ":" << c.decimals;
}

TEST(FormatReal, OnlyElevenSignificantDigitsCount) {
  // With eleven digits kept, 123456789012345 becomes 123456789010000. The rounding can lengthen a
  // number: 99999999999.5 has its 5 as twelfth digit and carries to 100000000000.
  const RealCase cases[] = {
      {123456789012345.0, 0, 2, "123456789010000.00"}, {1e-12, 0, 2, "0.00"},
      {12345678901.23, 0, 2, "12345678901.00"},        {1234567890.123, 0, 3, "1234567890.100"},
      {99999999999.5, 0, 0, "100000000000"},   // 12th digit 5: rounds up at digit 11
      {100000000005.0, 0, 0, "100000000010"},  // exact half at digit 12: away from zero
      {100000000004.0, 0, 0, "100000000000"},          {0.333333333333333, 0, 15, "0.333333333330000"},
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
  // 1e300 is written out in full, a one and 300 zeros, with no exponent.
  EXPECT_EQ(format_real(1e300, 0, 0).size(), 301u);
}

// format_real against a reference worked out from the double's exact value
// in decimal (real_reference.h), for every value.
void expect_as_reference(double r, int width, int decimals) {
  EXPECT_EQ(format_real(r, width, decimals), reference::reference_real(r, width, decimals))
      << std::setprecision(17) << r << ":" << width << ":" << decimals;
}

TEST(FormatReal, AgreesWithTheReferenceOnEdgeValues) {
  const double values[] = {
      0.0,           -0.0,          0.125,         -0.125,   2.675,    -2.675,   1.005,        0.045,
      2.5,           -2.5,          295.5,         4999.875, 0.001,    -0.001,   0.0005,       999.995,
      9.995,         99999999999.0, 99999999999.5, 1e11,     1e11 - 1, 1e11 + 1, 123456789.01, 1234567890.1,
      12345678901.0, 1e10 + 0.5,    0.1,           0.2,      0.3,      1.0 / 3,  2.0 / 3,      1e-5,
      1e-10,         1e-11,         5e-11,         1e-300,   5e-324,   1e15,     1e20,         1e300,
      1.7e38,        DBL_MAX,       -DBL_MAX,      DBL_MIN,  NAN,      INFINITY, -INFINITY,
  };
  for (const double v : values)
    for (int d = -1; d <= 12; ++d)
      for (const int w : {0, 6, 10, 20}) {
        // Each value is tried with the doubles right next to it, where a rounding decision could
        // tip. Going up from DBL_MAX gives infinity, and NAN stays NAN.
        expect_as_reference(v, w, d);
        expect_as_reference(std::nextafter(v, 0.0), w, d);
        expect_as_reference(std::nextafter(v, INFINITY), w, d);
      }
}

TEST(FormatReal, AgreesWithTheReferenceOnRandomValues) {
  // A fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937_64 rng(20240611);
  std::uniform_int_distribution<int> decimals(0, 6), places(0, 11), width(0, 12);
  std::uniform_int_distribution<long long> digits(0, 99999999999LL);
  std::uniform_real_distribution<double> exponent(-15, 15);
  for (int i = 0; i < 100000; ++i) {
    const int d = decimals(rng);
    // Decimals as the instrument sends them (the common case), their
    // neighbouring doubles, and values of any magnitude and digits.
    const double dec = static_cast<double>(digits(rng)) / std::pow(10.0, places(rng));
    const double any = (rng() & 1 ? -1 : 1) * std::pow(10.0, exponent(rng));
    const int w = width(rng);
    expect_as_reference(dec, w, d);
    expect_as_reference(-dec, w, d);
    expect_as_reference(std::nextafter(dec, INFINITY), w, d);
    expect_as_reference(any, w, d);
    // One failing round is enough; a broken formatter could otherwise print 500000 messages, five
    // for each of 100000 rounds.
    if (testing::Test::HasFailure()) break;
  }
}

TEST(FormatInt, RightAlignedOrWhole) {
  // LONG_MIN has no positive counterpart in a long, so negating it before writing the digits would
  // overflow. The expected text is that of a 64-bit long.
  const struct {
    long n;
    int width;
    const char* want;
  } cases[] = {
      {3, 2, " 3"},    {-5, 3, " -5"},    {12345, 2, "12345"},
      {0, 0, "0"},     {0, 1, "0"},       {7, -4, "7"},
      {-12, 3, "-12"}, {42, 6, "    42"}, {LONG_MIN, 0, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_int(c.n, c.width), c.want) << c.n << ":" << c.width;
  }
}

}  // namespace
