// Data lines while streaming: their format, the channels they come from, and
// the values they carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "data_source.h"
#include "frame.h"
#include "line.h"
#include "options.h"
#include "session.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using sim_test::data_payloads;
using sim_test::fits;
using sim_test::run;
using sim_test::send_and_run;
using sim_test::split_lines;
using sim_test::unpaced;

int channel_of(const std::string& payload) { return std::stoi(payload.substr(2, 2)); }
double kelvin_of(const std::string& payload) { return std::stod(payload.substr(5, 6)); }

std::vector<int> channels_of(const std::vector<std::string>& payloads) {
  std::vector<int> out;
  for (const auto& p : payloads) out.push_back(channel_of(p));
  return out;
}

// A session that gets a command at a time and gathers what comes out until
// the next one. Lines already due when a command arrives still go out first.
class Streaming : public testing::Test {
 protected:
  explicit Streaming(sim::InstrumentConfig cfg = unpaced()) : s_(cfg) {}
  // Sends PAYLOAD framed at the current time, then runs for DURATION;
  // returns the data payloads sent in that time.
  std::vector<std::string> command(const std::string& payload, sim::SimTime duration = 2s) {
    std::string out = s_.step(now_, sim::frame(payload) + "\r");
    out += run(s_, now_ + 10ms, now_ + duration - 10ms, 10ms);
    now_ += duration;
    return data_payloads(split_lines(out));
  }
  sim::Session s_;
  sim::SimTime now_ = 0ms;
};

TEST(DataLine, PayloadLayout) {
  EXPECT_EQ(sim::data_line_payload(3, 295.5, 4999.875), "D 03 295.50 4999.875");
  EXPECT_EQ(sim::frame(sim::data_line_payload(3, 295.5, 4999.875)), "D 03 295.50 4999.8758E9D");
  EXPECT_EQ(sim::data_line_payload(12, 1.6, 2016.5), "D 12   1.60 2016.500");
}

TEST_F(Streaming, LinesAreWellFormedFramesFromLabelledChannelsInTurn) {
  const auto lines = split_lines(send_and_run(s_, 0ms, "G3823\r", 5s, 10ms));
  ASSERT_GT(lines.size(), 50u);
  EXPECT_EQ(lines[0], "R05E8E");
  std::vector<std::string> payloads;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    ASSERT_TRUE(fits("D 99 __9.99 ___9.999HHHH", lines[i])) << lines[i];
    EXPECT_TRUE(CRCOK(SERSTRING(lines[i]))) << lines[i];
    payloads.push_back(lines[i].substr(0, 20));
  }
  const auto chans = channels_of(payloads);
  for (std::size_t i = 0; i < chans.size(); ++i) EXPECT_EQ(chans[i], static_cast<int>(i % 6) + 1);
}

TEST_F(Streaming, KillStopsOneChannelOrAllHaltStopsAndDataModeEntryRestores) {
  // Lines at 40 ms + k/12 s; the commands below come at whole seconds,
  // between two lines, so every window holds whole twelfths of a second.
  now_ = 40ms;
  EXPECT_EQ(command("G", 960ms).size(), 12u);

  const auto without_3 = channels_of(command("K03"));
  EXPECT_EQ(without_3.size(), 24u);  // the total rate stays
  for (int ch : without_3) EXPECT_NE(ch, 3);

  EXPECT_TRUE(command("K00").empty());
  EXPECT_TRUE(s_.state().streaming());
  EXPECT_TRUE(command("G").empty()) << "kills last until data mode is entered again";

  command(
      "\x1B"
      "D");
  const auto all_back = channels_of(command("G", 1s));
  EXPECT_EQ(all_back.size(), 12u);
  for (int ch = 1; ch <= 6; ++ch) EXPECT_EQ(std::count(all_back.begin(), all_back.end(), ch), 2) << ch;

  EXPECT_LE(command("H").size(), 1u);  // at most the line due as it came
  EXPECT_FALSE(s_.state().streaming());
  EXPECT_TRUE(command("?").empty());
  EXPECT_FALSE(s_.next_due().has_value());
}

TEST_F(Streaming, KillingAnUnlabelledChannelChangesNothing) {
  command("K09");
  EXPECT_EQ(channels_of(command("G", 1s)), (std::vector<int>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}));
}

class AllChannels : public Streaming {
 protected:
  static sim::InstrumentConfig config() {
    auto c = unpaced();
    c.label_all();
    c.rate = 24;
    return c;
  }
  AllChannels() : Streaming(config()) {}
};

TEST_F(AllChannels, EveryChannelStreamsAndKilledOnesAreSkipped) {
  auto chans = channels_of(command("G", 1s));
  ASSERT_EQ(chans.size(), 24u);
  for (std::size_t i = 0; i < chans.size(); ++i) EXPECT_EQ(chans[i], static_cast<int>(i % 12) + 1);
  command("K01");
  command("K12");
  chans = channels_of(command("X", 1s));
  for (int ch : chans) EXPECT_TRUE(ch >= 2 && ch <= 11) << ch;
}

TEST(DataValues, DriftSlowlyAndStayInRange) {
  for (double max_temp : {400.0, 5.0}) {
    SCOPED_TRACE(max_temp);
    sim::InstrumentConfig cfg;
    cfg.label_all();
    cfg.max_temp = max_temp;
    sim::DataSource src(cfg);
    std::array<bool, sim::channel_count> on;
    on.fill(true);
    std::map<int, double> first, last;
    for (int i = 0; i < 12 * 500; ++i) {
      const auto p = src.next(on).value();
      ASSERT_EQ(p.size(), 20u);
      const int ch = channel_of(p);
      const double k = kelvin_of(p);
      EXPECT_GE(k, 0.0);
      EXPECT_LE(k, max_temp);
      EXPECT_GE(std::stod(p.substr(12)), 0.0);
      if (last.count(ch))
        EXPECT_LE(std::fabs(k - last[ch]), 0.005 * last[ch] + 0.02) << p;  // small steps
      else
        first[ch] = k;
      last[ch] = k;
    }
    for (const auto& [ch, k0] : first) EXPECT_NEAR(last[ch], k0, 0.1 * k0 + 0.05) << ch;  // no runaway
  }
}

TEST(DataValues, SameSeedSameStreamOtherSeedOtherStream) {
  for (auto profile : {sim::ProfileKind::steady, sim::ProfileKind::cooldown}) {
    auto stream = [profile](std::uint64_t seed) {
      auto cfg = unpaced();
      cfg.seed = seed;
      cfg.profile = profile;
      cfg.profile_seconds = 60;
      sim::Session s(cfg);
      return send_and_run(s, 0ms, "G3823\r", 3s, 10ms);
    };
    EXPECT_EQ(stream(7), stream(7));
    EXPECT_NE(stream(7), stream(8));
  }
}

// The profile's time starts at the first "G", however late it comes; after
// "H", a new "G" finds the channels where the way has brought them.
TEST(DataValues, ProfileTimeRunsFromTheFirstGo) {
  auto cfg = sim::parse_options({"--profile", "cooldown", "--profile-time", "60", "--baud", "0"}).instrument;
  sim::Session s(cfg);
  auto coldhead = [](const std::string& out) {
    std::vector<double> k;
    for (const auto& p : data_payloads(split_lines(out)))
      if (channel_of(p) == 3) k.push_back(kelvin_of(p));
    return k;
  };
  const auto first = coldhead(send_and_run(s, 100s, "G3823\r", 102s, 10ms));
  ASSERT_FALSE(first.empty());
  EXPECT_GT(first.front(), 280);
  send_and_run(s, 102s, "HC9CC\r", 200s, 100ms);
  const auto again = coldhead(send_and_run(s, 200s, "G3823\r", 202s, 10ms));
  ASSERT_FALSE(again.empty());
  EXPECT_LT(again.front(), 4);
}

// A cooldown or a warm-up as the command line sets it up, streamed at 9600
// baud for 70 s of virtual time from the simulator's start.
struct ProfileCase {
  std::vector<std::string> options;
  int channel;
  double first_lo, first_hi;  // its first reading
  double last_lo, last_hi;    // its last
};

class Profiles : public testing::TestWithParam<ProfileCase> {};

TEST_P(Profiles, EveryChannelFollowsItsCurveWithinTheLinesLimits) {
  const auto& c = GetParam();
  const auto cfg = sim::parse_options(c.options).instrument;
  sim::Session s(cfg);
  const auto lines = split_lines(send_and_run(s, 0ms, "G3823\r", 70s, 10ms));

  std::map<int, std::vector<std::pair<double, double>>> readings;  // kelvin, hertz
  for (std::size_t i = 1; i < lines.size(); ++i) {
    ASSERT_TRUE(fits("D 99 __9.99 ___9.999HHHH", lines[i])) << lines[i];
    ASSERT_TRUE(CRCOK(SERSTRING(lines[i]))) << lines[i];
    readings[channel_of(lines[i])].emplace_back(kelvin_of(lines[i]), std::stod(lines[i].substr(12, 8)));
  }
  ASSERT_EQ(readings.size(), 12u) << "all twelve channels stream";
  for (const auto& [ch, r] : readings) {
    SCOPED_TRACE(ch);
    EXPECT_GE(r.size(), 60u) << "a reading a second per channel";
    const double way = r.back().first >= r.front().first ? 1 : -1;  // warming or cooling
    for (std::size_t i = 0; i < r.size(); ++i) {
      const auto [k, hz] = r[i];
      EXPECT_GE(k, 0.0);
      EXPECT_LE(k, cfg.max_temp);
      // The sensor: 10 Hz more for every kelvin, from the channel's own
      // offset (rounding and noise aside).
      EXPECT_NEAR(hz - 10 * k, r[0].second - 10 * r[0].first, 0.25) << k << " K " << hz << " Hz";
      // Along the curve, never back by more than the noise.
      if (i > 0) {
        EXPECT_LE(way * (r[i - 1].first - k), 0.002 * r[i - 1].first + 0.02) << i;
      }
    }
  }
  const auto& mine = readings[c.channel];
  EXPECT_GE(mine.front().first, c.first_lo);
  EXPECT_LE(mine.front().first, c.first_hi);
  EXPECT_GE(mine.back().first, c.last_lo);
  EXPECT_LE(mine.back().first, c.last_hi);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Profiles,
    testing::Values(
        // COLDHEAD from room temperature to its base; the shield settles higher.
        ProfileCase{{"--profile", "cooldown", "--profile-time", "60"}, 3, 280, 300, 3, 4},
        ProfileCase{{"--profile", "cooldown", "--profile-time", "60"}, 4, 280, 300, 40, 44},
        ProfileCase{{"--profile", "cooldown", "--profile-time", "60", "--seed", "99"}, 11, 280, 300, 1.5, 1.7},
        // A warm-up is the way back.
        ProfileCase{{"--profile", "warmup", "--profile-time", "60"}, 3, 3, 4, 280, 300},
        // The record's maximum temperature bounds every channel.
        ProfileCase{{"--profile", "cooldown", "--profile-time", "60", "--max-temp", "50"}, 3, 44, 46, 3, 4},
        ProfileCase{{"--profile", "warmup", "--profile-time", "60", "--max-temp", "50"}, 12, 44, 46, 44, 46}));

}  // namespace
