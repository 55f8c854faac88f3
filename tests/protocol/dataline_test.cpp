#include "dataline.h"

#include <optional>
#include <vector>

#include "protocol_fixture.h"
#include "readings.h"

namespace {

using testing_support::frame;

class DataLineTest : public ProtocolTest {};

TEST_F(DataLineTest, RowsByPosition) {
  struct Case {
    std::string payload, row;
  } cases[] = {
      {"D 03 295.50 4999.875", " 3:   295.50 K     4999.875 Hz"},
      {"D 12  -3.25 00000100", "12:    -3.25 K      100.000 Hz"},
      {"D 03 295.5  4999.875", " 3:     0.00 K     4999.875 Hz"},  // trailing blank
      {"D 03 2.5E02 4999.875", " 3:   250.00 K     4999.875 Hz"},
      {"D 03 295.50 12345678", " 3:   295.50 K   12345678.000 Hz"},  // wider than 10
      {"D 07 295.50 4999.875", " 7:   295.50 K     4999.875 Hz"},
      {"D 99 295.50 4999.875", "99:   295.50 K     4999.875 Hz"},
      {"D $C 295.50 4999.875", "12:   295.50 K     4999.875 Hz"},
      {"D 03 -0.001 4999.875", " 3:    -0.00 K     4999.875 Hz"},
      {"D xx abcdef ghijklmn", " 0:     0.00 K        0.000 Hz"},
      // Fewer than 20 characters: the fields reach into the check digits.
      {"D1", " 0:     0.00 K        0.000 Hz"},
  };
  int y = 0;
  for (const auto& c : cases) {
    DODATALINE(frame(c.payload));
    EXPECT_EQ(row(++y), c.row) << c.payload;
  }
  EXPECT_EQ(frame("D1"), "D1E77A");
}

// What a line hands on to the record and the monitor: each field's own
// value, or none where the field is not a number, whatever the other fields
// hold.
TEST_F(DataLineTest, EachFieldDecodesOnItsOwn) {
  struct Taken : readings::Sink {
    std::vector<readings::Reading> got;
    void on_reading(const readings::Reading& r, const readings::Setup*) override { got.push_back(r); }
  };
  const std::optional<int> no_channel;
  const std::optional<double> none;
  struct Case {
    std::string payload;
    std::optional<int> channel;
    std::optional<double> temperature, frequency;
  } cases[] = {
      {"D 03 295.50 4999.875", 3, 295.5, 4999.875},
      {"D 00 295.50 4999.875", 0, 295.5, 4999.875},
      {"D 01 295.50 4999.875", 1, 295.5, 4999.875},
      {"D 12 295.50 4999.875", 12, 295.5, 4999.875},
      {"D 13 295.50 4999.875", 13, 295.5, 4999.875},
      {"D $C 295.50 4999.875", 12, 295.5, 4999.875},
      {"D xx 295.50 4999.875", no_channel, 295.5, 4999.875},
      {"D 1  295.50 4999.875", no_channel, 295.5, 4999.875},  // trailing blank
      {"D 12 295.5  4999.875", 12, none, 4999.875},
      {"D 12 295.50 4999.87 ", 12, 295.5, none},
      {"D 12  -3.25 00000100", 12, -3.25, 100},
      {"D 12 2.5E02 1.5E-003", 12, 250, 0.0015},
      {"D 12 2.5E64 1.7E38  ", 12, none, none},  // exponent out of range; trailing blanks
      {"D 07 abcdef 12345678", 7, none, 12345678},
      {"D1", no_channel, none, none},  // the fields reach into the check digits
  };
  readings::reset();
  Taken taken;
  readings::add_sink(&taken);
  for (const auto& c : cases) DODATALINE(frame(c.payload));
  readings::reset();
  ASSERT_EQ(taken.got.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(taken.got[i].channel, cases[i].channel) << cases[i].payload;
    EXPECT_EQ(taken.got[i].temperature_K, cases[i].temperature) << cases[i].payload;
    EXPECT_EQ(taken.got[i].frequency_Hz, cases[i].frequency) << cases[i].payload;
  }
}

// Values near the top of the real range print whole: the row is longer than
// the screen and wraps onto the next one.
TEST_F(DataLineTest, AHugeValuePrintsWholeAndWraps) {
  DODATALINE(frame("D 03 1.7E38 001.7E38"));
  const std::string huge = "170000000000" + std::string(27, '0') + ".";
  const std::string text = " 3:   " + huge + "00 K   " + huge + "000 Hz";
  EXPECT_EQ(row(1), text.substr(0, 80));
  EXPECT_EQ(row(2), text.substr(80));
}

}  // namespace
