/*
 * Checks the 240-character setup record that a config turns into. The small cutters below read one
 * channel's slot by the record's 1-based positions, so the tests compare fixed-width text, padding
 * included, and not parsed values. Between them the tests cover the defaults, per-channel
 * overrides, the line-end letter and the width of the maximum temperature.
 */
#include <gtest/gtest.h>

#include <string>

#include "config.h"
#include "setup_record.h"

namespace {

// 1-based cut, as the record's positions are given.
std::string at(const std::string& r, int pos, int len) {
  // POS must be at least 1: 0 would wrap to a huge index and substr would throw.
  return r.substr(static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(len));
}
std::string type_of(const std::string& r, int ch) { return at(r, 25 + 2 * (ch - 1), 2); }
std::string label_of(const std::string& r, int ch) { return at(r, 49 + 8 * (ch - 1), 8); }
std::string rate_of(const std::string& r, int ch) { return at(r, 145 + 2 * (ch - 1), 2); }
// Twelve six-character slots from 169: channel 12 starts at 235 and ends at 240, the record's last
// character.
std::string const_of(const std::string& r, int ch) { return at(r, 169 + 6 * (ch - 1), 6); }

TEST(SetupRecord, DefaultInstrumentFieldsAtTheirPositions) {
  const std::string r = sim::setup_record(sim::InstrumentConfig{});
  ASSERT_EQ(r.size(), 240u);
  EXPECT_EQ(at(r, 1, 1), "R");
  EXPECT_EQ(at(r, 2, 8), "TX-04127");
  EXPECT_EQ(at(r, 10, 8), "LAB-2   ");
  EXPECT_EQ(at(r, 18, 6), "400.00");
  EXPECT_EQ(at(r, 24, 1), "B");
  const char* labels[] = {"INLET   ", "OUTLET  ", "COLDHEAD", "SHIELD  ", "SAMPLE  ", "MAGNET  "};
  for (int ch = 1; ch <= 12; ++ch) {
    SCOPED_TRACE(ch);
    const bool labelled = ch <= 6;
    EXPECT_EQ(label_of(r, ch), labelled ? labels[ch - 1] : "        ");
    EXPECT_EQ(type_of(r, ch), labelled ? "01" : "00");
    EXPECT_EQ(rate_of(r, ch), labelled ? "25" : "00");
    EXPECT_EQ(const_of(r, ch), labelled ? "K1.000" : "      ");
  }
}

TEST(SetupRecord, ChannelSettingsLandInTheirOwnSlots) {
  sim::InstrumentConfig cfg;
  cfg.serial = "S1";
  cfg.unit = "ABCDEFGH";
  cfg.max_temp = 4.2;
  cfg.end = sim::LineEnd::lf;
  cfg.label_all();
  // Must follow label_all(), which gives this channel a label too; with it blank, the type slot is
  // expected as 00.
  cfg.channels[2].label.clear();  // channel 3 blank again
  cfg.channels[11].type = "A5";
  cfg.channels[6].rate = 7;
  cfg.channels[0].constant = "K0.9";
  cfg.channels[2].constant = "X12345";  // set explicitly, kept though unlabelled

  const std::string r = sim::setup_record(cfg);
  ASSERT_EQ(r.size(), 240u);
  EXPECT_EQ(at(r, 2, 8), "S1      ");
  EXPECT_EQ(at(r, 10, 8), "ABCDEFGH");
  EXPECT_EQ(at(r, 18, 6), "  4.20");
  EXPECT_EQ(at(r, 24, 1), "L");
  EXPECT_EQ(label_of(r, 1), "CHAN-01 ");
  EXPECT_EQ(label_of(r, 3), "        ");
  EXPECT_EQ(label_of(r, 12), "CHAN-12 ");
  EXPECT_EQ(type_of(r, 3), "00");
  EXPECT_EQ(type_of(r, 11), "01");
  EXPECT_EQ(type_of(r, 12), "A5");
  // Channels 6 and 8 are read too, so a rate written one slot off shows up.
  EXPECT_EQ(rate_of(r, 6), "25");
  EXPECT_EQ(rate_of(r, 7), "07");
  EXPECT_EQ(rate_of(r, 8), "25");
  EXPECT_EQ(const_of(r, 1), "K0.9  ");
  EXPECT_EQ(const_of(r, 2), "K1.000");
  EXPECT_EQ(const_of(r, 3), "X12345");
  EXPECT_EQ(const_of(r, 12), "K1.000");
}

TEST(SetupRecord, LineEndLetterNamesTheLineEnd) {
  const struct {
    sim::LineEnd end;
    char letter;
  } cases[] = {{sim::LineEnd::cr, 'C'}, {sim::LineEnd::lf, 'L'}, {sim::LineEnd::crlf, 'B'}};
  for (const auto& c : cases) {
    sim::InstrumentConfig cfg;
    cfg.end = c.end;
    // Index 23 is position 24 in the record's 1-based count.
    EXPECT_EQ(sim::setup_record(cfg)[23], c.letter);
  }
}

TEST(SetupRecord, MaximumTemperatureKeepsSixCharacters) {
  // The first element is spelled as a pair because the bare braces after it give the compiler no
  // type to deduce.
  for (const auto& [value, text] : {std::pair{0.0, "  0.00"}, {999.99, "999.99"}, {77.3, " 77.30"}}) {
    sim::InstrumentConfig cfg;
    cfg.max_temp = value;
    const auto r = sim::setup_record(cfg);
    EXPECT_EQ(r.size(), 240u);
    EXPECT_EQ(at(r, 18, 6), text);
  }
}

}  // namespace
