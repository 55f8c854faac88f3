// Pace of the line in virtual time: characters at baud/10 a second, data
// lines at the configured rate or back to back, replies behind the line in
// progress.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "line.h"
#include "session.h"
#include "test_support.h"
#include "transmitter.h"

namespace {

using namespace std::chrono_literals;
using sim::SimTime;
using sim_test::data_payloads;
using sim_test::run;
using sim_test::send_and_run;
using sim_test::split_lines;

sim::InstrumentConfig paced(int rate, int baud = 9600) {
  sim::InstrumentConfig cfg;
  cfg.rate = rate;
  cfg.baud = baud;
  return cfg;
}

// Byte k of a run that began at 0 is due at k * 10 / baud seconds.
SimTime byte_time(long long k, int baud) { return SimTime(k * 10'000'000'000LL / baud); }

TEST(Transmitter, BytesGoOutAtTheirTimesAndNotBefore) {
  sim::Transmitter tx(9600);
  tx.push("R0006E30\r\n", "R0006E30", 0ms);
  std::string out;
  std::vector<sim::SentLine> started;
  for (long long k = 0; k < 10; ++k) {
    tx.send_due(byte_time(k, 9600) - 1ns, out, started);
    EXPECT_EQ(out.size(), static_cast<std::size_t>(k)) << k;
    tx.send_due(byte_time(k, 9600), out, started);
    EXPECT_EQ(out.size(), static_cast<std::size_t>(k + 1)) << k;
  }
  EXPECT_EQ(out, "R0006E30\r\n");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].at, 0ms);
  EXPECT_TRUE(tx.empty());
  EXPECT_EQ(tx.free_at(), byte_time(10, 9600));
}

TEST(Transmitter, AnIdleLineStartsAfreshWhereTheNextLineIsQueued) {
  sim::Transmitter tx(9600);
  std::string out;
  std::vector<sim::SentLine> started;
  tx.push("ab", "ab", 0ms);
  tx.send_due(1s, out, started);
  tx.push("cd", "cd", 5s);
  EXPECT_EQ(tx.next_byte_time(), 5s);
  tx.send_due(5s, out, started);
  EXPECT_EQ(out, "abc");
  tx.send_due(5s + byte_time(1, 9600), out, started);
  EXPECT_EQ(out, "abcd");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1].at, 5s);
}

TEST(Transmitter, UnpacedSendsEverythingAtOnce) {
  sim::Transmitter tx(0);
  std::string out;
  std::vector<sim::SentLine> started;
  tx.push(std::string(1000, 'x'), "x", 3ms);
  tx.send_due(3ms, out, started);
  EXPECT_EQ(out.size(), 1000u);
}

TEST(Transmitter, AnUnbrokenRunKeepsItsPaceOverHours) {
  for (int baud : {9600, 300, 115200}) {
    sim::Transmitter tx(baud);
    std::string out;
    std::vector<sim::SentLine> started;
    const long long total = baud / 10 * 3600LL;  // one hour of characters
    tx.push(std::string(static_cast<std::size_t>(total), 'x'), "x", 0ms);
    tx.send_due(byte_time(total - 1, baud) - 1ns, out, started);
    EXPECT_EQ(static_cast<long long>(out.size()), total - 1) << baud;
    tx.send_due(byte_time(total - 1, baud), out, started);
    EXPECT_EQ(static_cast<long long>(out.size()), total) << baud;
  }
}

// At 200 lines a second a 9600-baud line cannot keep up: lines go back to
// back and the line carries exactly 960 characters a second, however
// irregularly the loop gets to run.
TEST(SessionPacing, LineBoundStreamCarriesBaudOverTenCharactersASecond) {
  std::mt19937 jitter(42);
  for (const bool irregular : {false, true}) {
    SCOPED_TRACE(irregular);
    sim::Session s(paced(200));
    const std::string reply = s.step(0ms, "G3823\r");
    std::string out = reply;
    SimTime t = 0ms;
    while (t < 10s) {
      t = std::min<SimTime>(
          10s, t + (irregular ? SimTime(std::uniform_int_distribution<long>(0, 60'000'000)(jitter)) : 1ms));
      out += s.step(t);
    }
    // Byte k went at k / 960 s: 9601 bytes by 10 s, counting byte 0.
    EXPECT_EQ(out.size(), 9601u);
    const auto lines = split_lines(out);
    EXPECT_EQ(lines[0], "R05E8E");
    EXPECT_EQ(data_payloads(lines).size(), lines.size() - 1);
  }
}

TEST(SessionPacing, BelowTheLineBoundLinesComeAtTheRate) {
  sim::Session s(paced(12));
  s.step(0ms, "G3823\r");
  run(s, 1ms, 9999ms, 1ms);
  std::vector<SimTime> starts;
  for (const auto& e : s.take_log())
    if (e.dir == sim::LogEntry::Direction::tx && e.frame[0] == 'D') starts.push_back(e.at);
  // Line k (after the 8-character reply) starts at k / 12 s, but not before
  // the reply has left the line.
  ASSERT_EQ(starts.size(), 120u);
  EXPECT_EQ(starts[0], byte_time(8, 9600));
  for (std::size_t k = 1; k < starts.size(); ++k)
    EXPECT_EQ(starts[k], SimTime(1s) / 12 * static_cast<long>(k)) << k;
}

TEST(SessionPacing, ReplyWaitsForTheLineInProgressThenTheNextLineWaitsForIt) {
  sim::Session s(paced(200));
  std::string out = send_and_run(s, 0ms, "G3823\r", 99ms, 1ms);
  const std::size_t before = out.size();
  out += s.step(100ms, "XDBFD\r");  // arrives in the middle of some data line
  out += run(s, 101ms, 300ms, 1ms);
  const auto lines = split_lines(out);
  std::size_t i = 0, at = 0;
  for (; i < lines.size(); ++i) {
    at += lines[i].size() + 2;
    if (at > before) break;  // the line going out when the command came
  }
  ASSERT_LT(i + 2, lines.size());
  EXPECT_EQ(lines[i].size(), 24u);
  EXPECT_EQ(lines[i][0], 'D');
  EXPECT_EQ(lines[i + 1], "R0006E30");
  EXPECT_EQ(lines[i + 2][0], 'D');
  EXPECT_EQ(out.size(), 289u);  // still no gap: 960 characters a second
}

TEST(SessionPacing, AfterAStallTheStreamCarriesOnInsteadOfCatchingUp) {
  sim::Session s(paced(200));
  s.step(0ms, "G3823\r");
  run(s, 1ms, 1s, 1ms);
  const std::string burst = s.step(61s);  // the loop did not run for a minute
  EXPECT_LT(burst.size(), 400u);
  EXPECT_GT(burst.size(), 0u);
  const std::string next = run(s, 61001us, 62s, 1ms);
  EXPECT_NEAR(static_cast<double>(next.size()), 960.0, 30.0);
}

TEST(SessionPacing, NextDueSaysWhenToWakeAndIsEmptyWhenIdle) {
  sim::Session s(paced(12));
  EXPECT_FALSE(s.next_due().has_value());
  EXPECT_EQ(s.step(0ms, "?C7BC\r"), "!");
  EXPECT_EQ(s.next_due(), byte_time(1, 9600));
  run(s, 1ms, 10ms, 1ms);
  EXPECT_FALSE(s.next_due().has_value());

  s.take_log();
  s.step(20ms, "G3823\r");
  run(s, 21ms, 60ms, 1ms);
  // The first line went right behind the reply; the line is idle until the
  // second one is due.
  const auto log = s.take_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].at, 20ms + byte_time(8, 9600));
  EXPECT_EQ(s.next_due(), 20ms + SimTime(1s) / 12);
}

}  // namespace
