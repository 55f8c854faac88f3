/*
 * Checks the shared readings state that the protocol code reports into and that sinks and
 * snapshot() read out. Calls to the note_ functions number readings, keep the last one per
 * channel, count lines and retries, and pass readings and phase changes on to each added sink.
 * snapshot() returns a picture of that state at the time of the call, including what the probes
 * report. The last two tests cover the text helpers, which need no such state.
 */
#include "readings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using readings::Phase;

// The state belongs to the readings namespace and outlives a test, so it is reset on both sides.
// Otherwise sequence numbers and counters would carry over into the next test.
class Readings : public testing::Test {
 protected:
  void SetUp() override { readings::reset(); }
  void TearDown() override { readings::reset(); }
};

// Records what a sink is told, in order. The setups are kept as plain pointers, so they are
// followed only while the test's state still stands.
struct Seen : readings::Sink {
  std::vector<readings::Reading> got;
  std::vector<const readings::Setup*> setups;
  std::vector<Phase> phases;
  void on_reading(const readings::Reading& r, const readings::Setup* s) override {
    got.push_back(r);
    setups.push_back(s);
  }
  void on_phase(Phase p) override { phases.push_back(p); }
};

TEST_F(Readings, ReadingsAreNumberedInOrderAndKeptPerChannel) {
  Seen sink;
  readings::add_sink(&sink);
  readings::note_reading(3, 295.5, 4999.875);
  // Channel 84 is beyond the twelve labelled channels but still gets its own entry in the
  // snapshot.
  readings::note_reading(84, std::nullopt, 100.0);  // "D0840": channel 84
  readings::note_reading(std::nullopt, 1.0, 2.0);   // a channel field that was no number
  readings::note_reading(3, 296.0, std::nullopt);

  ASSERT_EQ(sink.got.size(), 4u);
  // Numbering starts at 1 and also covers the reading without a channel.
  for (std::size_t i = 0; i < sink.got.size(); ++i) EXPECT_EQ(sink.got[i].seq, i + 1);
  EXPECT_EQ(sink.setups[0], nullptr);

  const auto s = readings::snapshot();
  EXPECT_EQ(s.last_seq, 4u);
  ASSERT_EQ(s.channels.size(), 2u);  // the reading without a channel is no channel's
  EXPECT_EQ(s.channels[0].channel, 3);
  EXPECT_EQ(s.channels[0].count, 2u);
  EXPECT_EQ(s.channels[0].last.temperature_K, 296.0);
  EXPECT_FALSE(s.channels[0].last.frequency_Hz);
  EXPECT_EQ(s.channels[1].channel, 84);
  EXPECT_GE(sink.got[3].elapsed_ns, sink.got[0].elapsed_ns);
}

TEST_F(Readings, SinksSeeTheSetupKnownAtTheTimeAndEachPhaseChangeOnce) {
  Seen sink;
  readings::add_sink(&sink);
  readings::Setup setup;
  setup.serial = "TX-04127";
  // Labels are stored from index 0, so index 2 belongs to channel 3.
  setup.labels[2] = "COLDHEAD";
  readings::note_setup(setup);
  readings::note_reading(3, 4.2, 100.0);
  ASSERT_NE(sink.setups.at(0), nullptr);
  EXPECT_EQ(readings::label_of(*sink.setups[0], 3), "COLDHEAD");

  readings::note_phase(Phase::acquiring);
  // A repeat of the current phase must not reach the sinks, so two entries are expected from three
  // calls.
  readings::note_phase(Phase::acquiring);
  readings::note_phase(Phase::stopping);
  EXPECT_EQ(sink.phases, (std::vector<Phase>{Phase::acquiring, Phase::stopping}));
  EXPECT_EQ(readings::snapshot().phase, Phase::stopping);
}

TEST_F(Readings, CountsAndProbes) {
  readings::note_line(readings::line_kind(true, 'D'));
  readings::note_line(readings::line_kind(true, 'R'));
  // A line that fails its check counts as rejected whatever its first letter: this 'D' does not
  // add to data_lines.
  readings::note_line(readings::line_kind(false, 'D'));
  readings::note_line(readings::line_kind(false, 0));
  readings::note_retry();
  readings::set_dropped_probe([] { return std::uint64_t{17}; });
  auto s = readings::snapshot();
  EXPECT_EQ(s.counters.data_lines, 1u);
  EXPECT_EQ(s.counters.reply_lines, 1u);
  EXPECT_EQ(s.counters.rejected_lines, 2u);
  EXPECT_EQ(s.counters.command_retries, 1u);
  EXPECT_EQ(s.counters.dropped_bytes, 17u);
  // Without a recorder probe the field is empty, which tells "no recorder" apart from a recorder
  // with zero counts.
  EXPECT_FALSE(s.recorder);
  readings::set_recorder_probe([] { return readings::RecorderCounters{5, 2}; });
  s = readings::snapshot();
  ASSERT_TRUE(s.recorder);
  EXPECT_EQ(s.recorder->rows_lost, 2u);
}

TEST(ReadingsText, LabelsOutsideTheChannelsAreEmptyAndTrimmingCutsOnlyBlanks) {
  readings::Setup setup;
  for (int i = 0; i < readings::channel_count; ++i)
    setup.labels[static_cast<std::size_t>(i)] = "L" + std::to_string(i + 1);
  EXPECT_EQ(readings::label_of(setup, 1), "L1");
  EXPECT_EQ(readings::label_of(setup, 12), "L12");
  for (int outside : {0, -1, 13, 84}) EXPECT_EQ(readings::label_of(setup, outside), "") << outside;
  EXPECT_EQ(readings::trim_right("PUMP    "), "PUMP");
  EXPECT_EQ(readings::trim_right("        "), "");
  // Only trailing blanks go: the leading one stays, and the tab ends the cutting.
  EXPECT_EQ(readings::trim_right(" A\t "), " A\t");
}

TEST(ReadingsText, PhaseNames) {
  EXPECT_STREQ(readings::phase_name(Phase::data_mode), "data_mode");
  EXPECT_STREQ(readings::phase_name(Phase::stop_abandoned), "stop_abandoned");
  EXPECT_FALSE(readings::phase_is_end(Phase::stopping));
  EXPECT_TRUE(readings::phase_is_end(Phase::halted));
}

}  // namespace
