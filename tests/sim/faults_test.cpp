// Line faults the instrument shows on request: wrong check digits, garbage
// before lines (and how the log shows it), one overlong line.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "frame.h"
#include "hex.h"
#include "line.h"
#include "log.h"
#include "session.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using sim_test::reference_frame;
using sim_test::run;
using sim_test::send_and_run;
using sim_test::split_lines;
using sim_test::unpaced;

bool valid(const std::string& line) { return CRCOK(SERSTRING(line)); }

// Streams for ten seconds at 40 lines a second and returns the lines sent.
std::vector<std::string> streamed(const sim::InstrumentConfig& cfg) {
  sim::Session s(cfg);
  return split_lines(send_and_run(s, 0ms, "G3823\r", 10s, 5ms));
}

sim::InstrumentConfig fast(double bad_crc, double noise) {
  auto cfg = unpaced();
  cfg.rate = 40;
  cfg.faults.bad_crc = bad_crc;
  cfg.faults.noise = noise;
  return cfg;
}

TEST(BadCrc, FractionOfLinesWithWrongDigitsAndIntactPayload) {
  const struct {
    double p;
    double lo, hi;
  } cases[] = {{0.0, 0.0, 0.0}, {0.3, 0.2, 0.4}, {1.0, 1.0, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    const auto lines = streamed(fast(c.p, 0));
    ASSERT_GT(lines.size(), 300u);
    int bad = 0;
    for (const auto& l : lines) {
      ASSERT_GE(l.size(), 5u);
      ASSERT_TRUE(CHKHEX(SERSTRING(l.substr(l.size() - 4)))) << l;  // still four uppercase digits
      if (!valid(l)) ++bad;
    }
    const double fraction = static_cast<double>(bad) / static_cast<double>(lines.size());
    EXPECT_GE(fraction, c.lo);
    EXPECT_LE(fraction, c.hi);
  }
}

TEST(BadCrc, LogShowsTheDigitsAsSent) {
  auto cfg = fast(1.0, 0);
  sim::Session s(cfg);
  const auto lines = split_lines(s.step(0ms, "?C7BC\r"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0], "!3443");
  EXPECT_EQ(lines[0].substr(0, 1), "!");
  const auto log = s.take_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].frame, lines[0]);
}

TEST(Noise, BurstsOfOneToEightGarbageBytesBeforeLines) {
  auto cfg = unpaced();
  cfg.faults.noise = 1.0;
  sim::Session s(cfg);
  std::string out;
  for (int i = 0; i < 200; ++i) out += s.step(std::chrono::milliseconds(i), "?C7BC\r");
  // Garbage is never CR or LF, so there is still one line per reply.
  const auto lines = split_lines(out);
  ASSERT_EQ(lines.size(), 200u);
  std::set<std::size_t> lengths;
  for (const auto& l : lines) {
    ASSERT_GE(l.size(), 6u);
    ASSERT_LE(l.size(), 13u);
    EXPECT_EQ(l.substr(l.size() - 5), "!3443");
    lengths.insert(l.size() - 5);
  }
  EXPECT_EQ(lengths.size(), 8u);  // every burst length from 1 to 8 shows up
}

// The line as the log tells it: each burst's bytes, each frame with the line
// end the wire carries after it.
std::string replayed(const std::vector<sim::LogEntry>& log, const std::string& line_end) {
  std::string wire;
  for (const auto& e : log) {
    if (e.dir == sim::LogEntry::Direction::noise) wire += e.frame;
    if (e.dir == sim::LogEntry::Direction::tx) wire += e.frame + line_end;
  }
  return wire;
}

TEST(Noise, LogHoldsEveryByteSentWithBurstsApartFromFrames) {
  auto cfg = fast(0.3, 0.5);
  cfg.end = sim::LineEnd::lf;
  sim::Session s(cfg);
  std::string out = s.step(0ms, "?C7BC\r");
  out += send_and_run(s, 1ms, "G3823\r", 2s, 5ms);
  out += s.step(2s, "HC9CC\r");
  const auto log = s.take_log();
  EXPECT_EQ(replayed(log, "\n"), out);

  int bursts = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].dir != sim::LogEntry::Direction::noise) continue;
    ++bursts;
    EXPECT_GE(log[i].frame.size(), 1u);
    EXPECT_LE(log[i].frame.size(), 8u);
    // A burst comes right before the frame it precedes, never alone.
    ASSERT_LT(i + 1, log.size());
    EXPECT_EQ(log[i + 1].dir, sim::LogEntry::Direction::tx);
    // The file has the burst in the line it comes before.
    sim::LogFormatter file(0, 0);
    EXPECT_EQ(file.format(log[i]), "");
    const std::string line = file.format(log[i + 1]);
    std::string burst;
    framelog::append_quoted(burst, log[i].frame);
    burst.pop_back();  // the line's own bytes follow the burst's
    EXPECT_NE(line.find(" instr " + burst), std::string::npos) << line;
    EXPECT_NE(line.find(" noise=" + std::to_string(log[i].frame.size())), std::string::npos) << line;
  }
  EXPECT_GT(bursts, 10);
}

TEST(Noise, FrameIsLoggedWhenItsFirstByteLeavesTheLine) {
  auto cfg = unpaced();
  cfg.baud = 9600;
  cfg.faults.noise = 1.0;
  sim::Session s(cfg);
  std::string out = s.step(0ms, "?C7BC\r");
  out += run(s, 1ms, 50ms, 1ms);
  const auto log = s.take_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].dir, sim::LogEntry::Direction::noise);
  EXPECT_EQ(log[1].at, 0ms);
  EXPECT_EQ(log[2].dir, sim::LogEntry::Direction::tx);
  EXPECT_EQ(log[2].frame, "!3443");
  // One character is 10 bits at 9600 baud.
  const auto burst = static_cast<std::int64_t>(log[1].frame.size());
  EXPECT_EQ(log[2].at, sim::SimTime(burst * 10'000'000'000LL / 9600));
  EXPECT_EQ(out, log[1].frame + "!3443\r\n");
}

TEST(Noise, SomeLinesOnlyAtALowerChance) {
  const auto lines = streamed(fast(0, 0.25));
  int noisy = 0;
  for (std::size_t i = 1; i < lines.size(); ++i)  // after the "G" reply
    if (lines[i].size() != 24 || !valid(lines[i])) ++noisy;
  EXPECT_GT(noisy, static_cast<int>(lines.size()) / 8);
  EXPECT_LT(noisy, static_cast<int>(lines.size()) * 3 / 8);
}

TEST(LongLine, OnceRightAfterTheFirstGoReply) {
  auto cfg = unpaced();
  cfg.faults.long_line = true;
  sim::Session s(cfg);
  EXPECT_EQ(s.step(0ms, "?C7BC\r"), "!3443\r\n");
  auto lines = split_lines(send_and_run(s, 1ms, "G3823\r", 1s, 10ms));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "R05E8E");
  const std::string& longl = lines[1];
  ASSERT_EQ(longl.size(), 300u);
  for (char c : longl) EXPECT_TRUE(c >= 0x20 && c <= 0x7E);
  EXPECT_EQ(longl, reference_frame(longl.substr(0, 296)));
  EXPECT_EQ(lines[2].substr(0, 5), "D 01 ");

  s.step(2s, "HC9CC\r");
  lines = split_lines(send_and_run(s, 3s, "G3823\r", 4s, 10ms));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "R05E8E");
  for (const auto& l : lines) EXPECT_LT(l.size(), 255u);
}

}  // namespace

// An outage: from AT after "G" nothing goes out and no command is answered
// for its length; then the instrument is as after power-on: it answers, but
// streams again only after "G".
TEST(Outage, SilentForItsLengthThenAfreshWithoutStreaming) {
  auto cfg = unpaced();
  cfg.rate = 20;
  cfg.faults.outage_at = 2;
  cfg.faults.outage_for = 3;
  sim::Session s(cfg);
  const auto before = sim_test::data_payloads(split_lines(send_and_run(s, 0ms, "G3823\r", 1990ms, 5ms)));
  EXPECT_GE(before.size(), 35u);
  // During the outage: nothing sent, not even to a command.
  EXPECT_EQ(send_and_run(s, 2100ms, "?C7BC\r", 4990ms, 5ms), "");
  // After it: an answer, and no data line without a new "G".
  EXPECT_EQ(split_lines(send_and_run(s, 5000ms, "?C7BC\r", 6000ms, 5ms)), std::vector<std::string>{"!3443"});
  const auto again = split_lines(send_and_run(s, 6000ms, "G3823\r", 7000ms, 5ms));
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front(), reference_frame("R0"));
  EXPECT_GE(sim_test::data_payloads(again).size(), 15u) << "the outage came again";
}
