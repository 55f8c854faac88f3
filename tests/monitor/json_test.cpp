// What the live page needs from the reading and history JSON to write the
// same CSV rows as the record: the elapsed time as the record writes it, the
// channel labels, and which run the answers belong to.
#include "json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "csv.h"

namespace {

using ::testing::HasSubstr;

// Every reading made here has seq 7, so a list of them repeats that number; only the elapsed time
// varies between calls.
readings::Reading reading(std::int64_t elapsed_ns) {
  readings::Reading r;
  r.seq = 7;
  // The fraction .125999999 tells cutting from rounding: the JSON must say 1766433600.125, where
  // rounding to the millisecond would give .126.
  r.unix_ns = 1'766'433'600'125'999'999;
  r.elapsed_ns = elapsed_ns;
  r.channel = 3;
  r.temperature_K = 4.18;
  r.frequency_Hz = 100000.0;
  return r;
}

TEST(Json, ReadingCarriesTheElapsedTimeAsTheRecordWritesIt) {
  EXPECT_EQ(monitor::reading_json(reading(1'032'999'999)),
            "{\"seq\":7,\"time\":1766433600.125,\"channel\":3,\"temperature_K\":4.18,"
            "\"frequency_Hz\":1e+05,\"elapsed_s\":1.032}");
  // Values at the edges of a millisecond: 999'999 ns is still 0 ms, and 59'999'999'999 ns must
  // stay below 60 s. The expected text comes from the record's own formatter, so the page and the
  // record cannot drift apart.
  for (const std::int64_t ns :
       {0LL, 999'999LL, 1'000'000LL, 5'000'000LL, 59'999'999'999LL, 3'600'000'000'000LL, 86'400'123'456'789LL}) {
    std::string record;
    record::append_seconds_ms(record, ns);
    // The comma before and the brace after pin the whole number as the last field; a longer or
    // shorter fraction would not match.
    EXPECT_THAT(monitor::reading_json(reading(ns)), HasSubstr(",\"elapsed_s\":" + record + "}")) << ns;
  }
}

TEST(Json, HistoryNamesTheLabelsOfItsChannels) {
  readings::Setup setup;
  setup.labels[0] = "INLET   ";
  // Trailing blanks are trimmed, quotes are escaped, and the control byte 0x01 comes out as the
  // three UTF-8 bytes of U+263A. Channels without a label still get an empty string, so a label's
  // place in the array gives its channel: index 2 is channel 3.
  setup.labels[2] = "A,\"B\"\x01  ";
  const std::vector<readings::Reading> rs{reading(1'000'000), reading(2'000'000)};
  const std::string json = monitor::history_json(rs, 60, &setup);
  EXPECT_THAT(json,
              ::testing::StartsWith(
                  "{\"seconds\":60,\"labels\":[\"INLET\",\"\",\"A,\\\"B\\\"\xE2\x98\xBA\",\"\",\"\",\"\",\"\","
                  "\"\",\"\",\"\",\"\",\"\"],\"readings\":[{\"seq\":7,"));
  EXPECT_THAT(json, HasSubstr("\"elapsed_s\":0.001},{\"seq\":7,"));
  // Without a setup the labels are null, which differs from twelve empty ones.
  EXPECT_THAT(monitor::history_json({}, 600, nullptr), "{\"seconds\":600,\"labels\":null,\"readings\":[]}");
}

TEST(Json, ReadingsSayWhenTheProgramStarted) {
  readings::State s;
  s.started_unix_ns = 1'766'433'590'500'000'000;
  EXPECT_THAT(monitor::readings_json(s, "1"), HasSubstr(",\"started\":1766433590.5,\"last_seq\":0,"));
}

TEST(Json, ReadingsCarryTheHistoryNote) {
  readings::State s;
  EXPECT_THAT(monitor::readings_json(s, "1"),
              ::testing::EndsWith(",\"history\":{\"reading\":false,\"file\":0,\"files\":0,\"skipped_lines\":0,"
                                  "\"skipped_files\":0,\"since\":null}}"));
  // The members are filled by position, and the numbers all differ, so two swapped fields would
  // show in the text.
  s.history = {true, 3, 7, 12, 1, 1'797'756'600};
  EXPECT_THAT(monitor::readings_json(s, "1"),
              ::testing::EndsWith(",\"history\":{\"reading\":true,\"file\":3,\"files\":7,\"skipped_lines\":12,"
                                  "\"skipped_files\":1,\"since\":1797756600}}"));
}

}  // namespace
