/*
 * Checks the two texts made from a readings::State: the metrics in Prometheus exposition format
 * and the JSON. setup_with(), with_reading() and acquiring() build states; cases() pairs each with
 * lines that must appear and text that must not, and one test renders them all, running
 * expect_well_formed() on each result before looking for those lines. The remaining tests pin how
 * numbers and seconds are written and how instrument text is escaped in JSON.
 */
#include "exposition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json.h"

namespace {

using readings::State;
using ::testing::HasSubstr;
using ::testing::Not;

// channel counts from 1 while labels is indexed from 0, so channel must be at least 1 and within
// the labels array.
readings::Setup setup_with(std::string serial, std::string unit, int channel, std::string label) {
  readings::Setup s;
  s.serial = std::move(serial);
  s.unit = std::move(unit);
  s.max_temp = 400.0;
  s.labels[static_cast<std::size_t>(channel - 1)] = std::move(label);
  return s;
}

// Takes the state by value, so a base state such as labelled serves several cases unchanged. The
// fixed count of 7 and the time of 1700000000.25 s are what the expected lines show; an empty t or
// f stands for a field that did not convert.
State with_reading(State s, int channel, std::optional<double> t, std::optional<double> f) {
  readings::ChannelState c;
  c.channel = channel;
  c.count = 7;
  c.last.seq = ++s.last_seq;
  c.last.unix_ns = 1'700'000'000'250'000'000;
  c.last.channel = channel;
  c.last.temperature_K = t;
  c.last.frequency_Hz = f;
  s.channels.push_back(c);
  return s;
}

State acquiring() {
  State s;
  s.phase = readings::Phase::acquiring;
  // In the order rom, ram, data; the expected lines show the one failure as 0.
  s.self_test = readings::SelfTest{true, false, true};
  return s;
}

struct Case {
  const char* name;
  State state;
  std::vector<std::string> present;  // whole lines
  std::vector<std::string> absent;   // metric names or line starts
};

std::vector<Case> cases() {
  State labelled = acquiring();
  // The unit is padded here, and the expected line has LAB-2 without its trailing spaces.
  labelled.setup = setup_with("TX-04127", "LAB-2   ", 3, "COLDHEAD");
  State quoted = acquiring();
  // Each quote and backslash must come out with a backslash before it, and the trailing spaces
  // must go; the angle brackets stay as they are.
  quoted.setup = setup_with("a\"b\\c   ", "<u>x</u>", 3, "\\\"q\"\\ ");
  State no_max = acquiring();
  // Bytes 81h and E1h are ü and ß in code page 437, expected below as their UTF-8 bytes C3 BC and
  // C3 9F.
  no_max.setup = setup_with("\x81\xE1 ", "U", 1, "");
  no_max.setup->max_temp = std::nullopt;
  State recording = acquiring();
  recording.recorder = readings::RecorderCounters{12, 3, 41, true};
  // By position: data, reply and rejected lines, command retries, dropped bytes. The values all
  // differ, so a swapped pair shows.
  recording.counters = {5, 4, 2, 1, 9};
  State held = labelled;
  held.phase = readings::Phase::wrong_instrument;
  held.counters.held_lines = 29;
  State silent = with_reading(labelled, 3, 4.18, 2048.5);
  silent.phase = readings::Phase::silent;
  silent.last_reading_elapsed_ns = 3'000'000'000;
  // Taken at 15.5 s with the last reading at 3 s, which gives the 12.5 seconds expected below.
  silent.taken_elapsed_ns = 15'500'000'000;
  return {
      {"no reading yet",
       State{},
       {"tambrixole_phase{phase=\"contact\"} 1", "tambrixole_phase{phase=\"acquiring\"} 0",
        "tambrixole_phase{phase=\"stop_abandoned\"} 0", "tambrixole_lines_total{kind=\"rejected\"} 0",
        "tambrixole_command_retries_total 0", "tambrixole_receive_dropped_bytes_total 0",
        "tambrixole_build_info{version=\"9.8.7\"} 1"},
       {"tambrixole_temperature_kelvin", "tambrixole_readings_total", "tambrixole_instrument_info",
        "tambrixole_max_temperature_kelvin", "tambrixole_self_test_ok", "tambrixole_recorder_",
        "tambrixole_record_"}},
      {"reading before the setup record",
       with_reading(acquiring(), 3, 4.18, 2048.5),
       {"tambrixole_temperature_kelvin{channel=\"3\",label=\"\"} 4.18",
        "tambrixole_frequency_hertz{channel=\"3\",label=\"\"} 2048.5",
        "tambrixole_readings_total{channel=\"3\",label=\"\"} 7",
        "tambrixole_last_reading_timestamp_seconds{channel=\"3\",label=\"\"} 1700000000.25",
        "tambrixole_self_test_ok{test=\"rom\"} 1", "tambrixole_self_test_ok{test=\"ram\"} 0",
        "tambrixole_self_test_ok{test=\"data\"} 1", "tambrixole_phase{phase=\"acquiring\"} 1"},
       {"tambrixole_instrument_info", "tambrixole_max_temperature_kelvin"}},
      {"reading after the setup record",
       with_reading(labelled, 3, 295.5, 4999.875),
       {"tambrixole_temperature_kelvin{channel=\"3\",label=\"COLDHEAD\"} 295.5",
        "tambrixole_instrument_info{serial=\"TX-04127\",unit=\"LAB-2\"} 1",
        "tambrixole_max_temperature_kelvin 400"},
       {}},
      {"labels with quotes and backslashes",
       with_reading(quoted, 3, 1, 2),
       {"tambrixole_temperature_kelvin{channel=\"3\",label=\"\\\\\\\"q\\\"\\\\\"} 1",
        "tambrixole_instrument_info{serial=\"a\\\"b\\\\c\",unit=\"<u>x</u>\"} 1"},
       {}},
      {"channel 84 has no label",
       with_reading(labelled, 84, 10, 20),
       {"tambrixole_temperature_kelvin{channel=\"84\",label=\"\"} 10",
        "tambrixole_readings_total{channel=\"84\",label=\"\"} 7"},
       {}},
      {"fields that did not convert",
       with_reading(acquiring(), 2, std::nullopt, std::nullopt),
       {"tambrixole_readings_total{channel=\"2\",label=\"\"} 7"},
       {"tambrixole_temperature_kelvin", "tambrixole_frequency_hertz"}},
      {"code page 437 text, no maximum temperature",
       no_max,
       {"tambrixole_instrument_info{serial=\"\xC3\xBC\xC3\x9F\",unit=\"U\"} 1"},
       {"tambrixole_max_temperature_kelvin"}},
      {"counters and the recorder",
       recording,
       {"tambrixole_lines_total{kind=\"data\"} 5", "tambrixole_lines_total{kind=\"reply\"} 4",
        "tambrixole_lines_total{kind=\"rejected\"} 2", "tambrixole_command_retries_total 1",
        "tambrixole_receive_dropped_bytes_total 9", "tambrixole_recorder_rows_written_total 12",
        "tambrixole_recorder_rows_lost_total 3", "tambrixole_record_rows_waiting 41"},
       {}},
      {"another instrument after a reopen",
       held,
       {"tambrixole_phase{phase=\"wrong_instrument\"} 1", "tambrixole_phase{phase=\"acquiring\"} 0",
        "tambrixole_held_back_lines_total 29"},
       {"tambrixole_seconds_since_last_reading"}},
      {"silent while acquiring",
       silent,
       {"tambrixole_phase{phase=\"silent\"} 1", "tambrixole_phase{phase=\"acquiring\"} 0",
        "tambrixole_seconds_since_last_reading 12.5"},
       {}},
  };
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every sample follows its family's # HELP and # TYPE, families are not
// split, counters end in _total, and no series appears twice.
void expect_well_formed(const std::string& text) {
  // family is the one whose samples are being read; done holds those already left, and series the
  // name and labels of each sample seen.
  std::string family;
  std::map<std::string, std::string> types;
  std::set<std::string> done, series;
  for (const auto& line : lines_of(text)) {
    if (line.rfind("# HELP ", 0) == 0) {
      std::string name = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_FALSE(done.count(name)) << "family split: " << name;
      // A family is closed when the next HELP line comes, so a HELP for a closed one means its
      // samples were split.
      if (!family.empty()) done.insert(family);
      family = name;
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      const auto sp = line.find(' ', 7);
      EXPECT_EQ(line.substr(7, sp - 7), family);
      types[family] = line.substr(sp + 1);
      continue;
    }
    const std::string name = line.substr(0, line.find_first_of("{ "));
    EXPECT_EQ(name, family) << line;
    EXPECT_TRUE(types.count(family)) << "no TYPE before " << line;
    if (types[family] == "counter") {
      EXPECT_TRUE(name.ends_with("_total")) << name;
    }
    // The last space parts the series from its value, since a label may hold spaces itself.
    // insert() reports false for a series already there.
    EXPECT_TRUE(series.insert(line.substr(0, line.rfind(' '))).second) << "twice: " << line;
  }
}

TEST(Exposition, TableOfStates) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string text = monitor::metrics_text(c.state, "9.8.7");
    expect_well_formed(text);
    const auto lines = lines_of(text);
    // Wanted lines must match whole, value included, while the unwanted are sought anywhere in the
    // text, so tambrixole_recorder_ rules out HELP lines as well.
    for (const auto& want : c.present) EXPECT_THAT(lines, ::testing::Contains(want)) << text;
    for (const auto& gone : c.absent) EXPECT_THAT(text, Not(HasSubstr(gone))) << text;
  }
}

TEST(Exposition, NumbersReadBackExactly) {
  for (double v : {0.0, 4.18, 295.5, 2048.507, 1e-300, 123456789.125, -0.5}) {
    // Compared for equality: the text must carry enough digits to give back the same double.
    EXPECT_EQ(std::stod(monitor::number_text(v)), v) << monitor::number_text(v);
  }
}

TEST(Exposition, SecondsExactly) {
  // Single nanoseconds survive, so 1'000'000'001 keeps all nine decimals, while trailing zeros go:
  // 250'000'000 ns after the second is .25.
  const std::pair<std::int64_t, const char*> cases[] = {{0, "0"},
                                                        {1'700'000'000'250'000'000, "1700000000.25"},
                                                        {1'000'000'001, "1.000000001"},
                                                        {-1'500'000'000, "-1.5"}};
  for (const auto& [ns, want] : cases) EXPECT_EQ(monitor::seconds_text(ns), want);
}

TEST(Json, InstrumentTextAsCharacters) {
  State s = acquiring();
  // Quotes and backslashes need escaping in JSON, while the markup is expected to pass unchanged.
  s.setup = setup_with("<u>x</u>", "a\"\\\x01", 1, "</script>");
  const std::string json = monitor::readings_json(with_reading(s, 1, 1, std::nullopt), "1");
  EXPECT_THAT(json, HasSubstr("\"serial\":\"<u>x</u>\""));
  // Byte 01h is the glyph U+263A, never a control character.
  EXPECT_THAT(json, HasSubstr("\"unit\":\"a\\\"\\\\\xE2\x98\xBA\""));
  EXPECT_THAT(json, HasSubstr("\"label\":\"</script>\""));
  EXPECT_THAT(json, HasSubstr("\"frequency_Hz\":null"));
  // A state with nothing received must still have both keys, as null.
  EXPECT_THAT(monitor::readings_json(State{}, "1"), HasSubstr("\"self_test\":null,\"setup\":null"));
}

}  // namespace
