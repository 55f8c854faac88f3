#include "dataline.h"

#include "protocol_fixture.h"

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
