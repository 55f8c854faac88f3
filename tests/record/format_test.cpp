// The text of a row: every field as a table of cases, the whole line compared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "csv.h"

namespace record {
namespace {

// 2026-12-22T17:40:01Z
constexpr std::int64_t second_ns = 1797961201LL * 1'000'000'000;

// One row of the table: the input values, the setup state they are formatted under, and the
// expected text. The line includes its newline, so a missing or extra separator or line end fails
// the case too.
struct Case {
  const char* what;
  Row row;
  const char* label;  // channel 3's label as sent; nullptr: no setup record yet
  const char* line;
};

// Builds a row at a fixed second plus ms. A has flag set to false must leave its field empty
// whatever value stands beside it: the case with all three false passes zeros and expects ",,,"
// rather than "0".
Row row(std::int64_t ms, std::int64_t elapsed_ns, bool has_channel, int channel, bool has_t, double t, bool has_f,
        double f) {
  Row r;
  // With ms = 123 the fraction is .123999999 s, so rounding to the millisecond would give .124
  // where .123 is expected; with ms = 999 it would even carry into the next second.
  r.unix_ns = second_ns + ms * 1'000'000 + 999'999;  // cut to the millisecond, never rounded up
  r.elapsed_ns = elapsed_ns;
  // Set in every row, also in the case without a setup record. That case still expects empty
  // serial, unit and label, so the text pointer given to append() decides them.
  r.setup = 1;
  r.has_channel = has_channel;
  r.channel = channel;
  r.has_temperature = has_t;
  r.temperature_K = t;
  r.has_frequency = has_f;
  r.frequency_Hz = f;
  return r;
}

// Elapsed time is cut as well: 59'999'999'999 ns must give 59.999, not 60.000. Only labels holding
// a comma or quotes are expected in quotes, with inner quotes doubled.
const Case row_cases[] = {
    {"plain", row(123, 12'345'678'901, true, 3, true, 295.5, true, 4999.875), "PUMP    ",
     "2026-12-22T17:40:01.123Z,12.345,SN-1,LAB,3,PUMP,295.5,4999.875\n"},
    {"more digits than the screen shows", row(0, 0, true, 3, true, 4.2173, true, 4999.87512), "PUMP",
     "2026-12-22T17:40:01.000Z,0.000,SN-1,LAB,3,PUMP,4.2173,4999.87512\n"},
    {"label with a comma", row(5, 1'000'000, true, 3, true, 1, true, 2), "A,B ",
     "2026-12-22T17:40:01.005Z,0.001,SN-1,LAB,3,\"A,B\",1,2\n"},
    {"label with quotes", row(5, 0, true, 3, true, 1, true, 2), "say \"hi\"",
     "2026-12-22T17:40:01.005Z,0.000,SN-1,LAB,3,\"say \"\"hi\"\"\",1,2\n"},
    {"blanks inside kept, trailing cut", row(5, 0, true, 3, true, 1, true, 2), " IN  OUT   ",
     "2026-12-22T17:40:01.005Z,0.000,SN-1,LAB,3, IN  OUT,1,2\n"},
    {"all blanks: empty", row(5, 0, true, 3, true, 1, true, 2), "        ",
     "2026-12-22T17:40:01.005Z,0.000,SN-1,LAB,3,,1,2\n"},
    {"upper half as glyphs", row(5, 0, true, 3, true, 1, true, 2), "\x80\xE1\xFF",
     "2026-12-22T17:40:01.005Z,0.000,SN-1,LAB,3,\xC3\x87\xC3\x9F\xC2\xA0,1,2\n"},
    {"control bytes as glyphs, never raw", row(5, 0, true, 3, true, 1, true, 2), "\x07\x08\n\r\x1B",
     "2026-12-22T17:40:01.005Z,0.000,SN-1,LAB,3,\xE2\x80\xA2\xE2\x97\x98\xE2\x97\x99\xE2\x99\xAA\xE2\x86\x90,1,2\n"},
    // A spreadsheet may take these for formulas; the file holds them as sent.
    {"label like a formula", row(5, 0, true, 3, true, 1, true, 2), "=1+2",
     "2026-12-22T17:40:01.005Z,0.000,SN-1,LAB,3,=1+2,1,2\n"},
    {"label like a function call", row(5, 0, true, 3, true, 1, true, 2), "@SUM(1)",
     "2026-12-22T17:40:01.005Z,0.000,SN-1,LAB,3,@SUM(1),1,2\n"},
    {"label like a signed formula", row(5, 0, true, 3, true, 1, true, 2), "-2+3,+A1",
     "2026-12-22T17:40:01.005Z,0.000,SN-1,LAB,3,\"-2+3,+A1\",1,2\n"},
    {"channel 84 has no label", row(5, 0, true, 84, true, 1, true, 2), "PUMP",
     "2026-12-22T17:40:01.005Z,0.000,SN-1,LAB,84,,1,2\n"},
    {"channel 0 has no label", row(5, 0, true, 0, true, 1, true, 2), "PUMP",
     "2026-12-22T17:40:01.005Z,0.000,SN-1,LAB,0,,1,2\n"},
    {"fields that did not convert are empty", row(5, 0, false, 0, false, 0, false, 0), "PUMP",
     "2026-12-22T17:40:01.005Z,0.000,SN-1,LAB,,,,\n"},
    {"negative and tiny values", row(5, 0, true, 3, true, -0.01, true, 1e-7), "PUMP",
     "2026-12-22T17:40:01.005Z,0.000,SN-1,LAB,3,PUMP,-0.01,1e-07\n"},
    {"before the setup record", row(999, 59'999'999'999, true, 3, true, 1, true, 2), nullptr,
     "2026-12-22T17:40:01.999Z,59.999,,,3,,1,2\n"},
};

TEST(RowFormatter, FieldsAsTheFileHoldsThem) {
  for (const Case& c : row_cases) {
    readings::Setup setup;
    setup.serial = "SN-1    ";
    setup.unit = "LAB ";
    // Labels are indexed from 0, so channel 3 is entry 2. The rows for channels 84 and 0 run with
    // this label set and must not pick it up.
    if (c.label) setup.labels[2] = c.label;
    const SetupText text = make_setup_text(setup);
    // A new formatter for each case, so no result depends on the time text kept from an earlier
    // row.
    RowFormatter f;
    std::string out;
    f.append(out, c.row, c.label ? &text : nullptr);
    EXPECT_EQ(out, c.line) << c.what;
  }
}

// The record's labels are channels 1 to 12 in order: each channel's row
// carries its own, the first and the last included; no other number has one.
TEST(RowFormatter, EveryChannelCarriesItsOwnLabel) {
  readings::Setup setup;
  const char* const labels[12] = {"INLET",    "OUTLET", "PUMP",   "SHIELD", "STAGE1", "STAGE2",
                                  "COLDHEAD", "MAGNET", "SAMPLE", "FLANGE", "TRAP",   "ROOM"};
  // The two added blanks must be gone from the output, since the expected label is taken from the
  // unpadded array.
  for (std::size_t i = 0; i < 12; ++i) setup.labels[i] = std::string(labels[i]) + "  ";
  const SetupText text = make_setup_text(setup);
  RowFormatter f;
  // The values sit on both sides of each bound: 0 and 1, 12 and 13.
  for (const int channel : {-1, 0, 1, 2, 7, 11, 12, 13, 84}) {
    std::string out;
    f.append(out, row(5, 0, true, channel, true, 1, true, 2), &text);
    // The range check comes before the index: channel 12 reads labels[11], "ROOM", while 0 or 13
    // would read outside the array.
    const std::string label = channel >= 1 && channel <= 12 ? labels[channel - 1] : "";
    EXPECT_EQ(out, "2026-12-22T17:40:01.005Z,0.000,,," + std::to_string(channel) + "," + label + ",1,2\n")
        << "channel " << channel;
  }
}

TEST(RowFormatter, ValuesReadBackExactly) {
  for (const double v : {4.2173, 0.1, 1.0 / 3, 295.49999999999994, 1e300, 5e-324}) {
    std::string out;
    append_double(out, v);
    // Compared with == on purpose, as the text must give back the same double. 295.49999999999994
    // is the neighbour just below 295.5, so printing too few digits would merge the two.
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), v) << out;
  }
}

// One formatter for a batch keeps the text of the second; crossing seconds,
// minutes and days (and going back) must still give each row its own time.
TEST(RowFormatter, TimeAcrossSecondsAndDays) {
  // The third entry steps back over midnight after the second has moved to the next day. The last
  // needs division that rounds down: -1 ms is second -1 plus 999 ms, while C++ division would give
  // second 0 and remainder -1.
  const struct {
    std::int64_t unix_ms;
    const char* time;
  } times[] = {
      {1797983999'999, "2026-12-22T23:59:59.999Z"},
      {1797984000'000, "2026-12-23T00:00:00.000Z"},
      {1797983999'000, "2026-12-22T23:59:59.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  RowFormatter f;
  for (const auto& t : times) {
    Row r;
    r.unix_ns = t.unix_ms * 1'000'000;
    std::string out;
    f.append(out, r, nullptr);
    // Only the text before the first comma is compared, because the row's other fields are left at
    // their defaults.
    EXPECT_EQ(out.substr(0, out.find(',')), t.time);
  }
}

}  // namespace
}  // namespace record
