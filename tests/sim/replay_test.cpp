// --replay in virtual time: the log's instrument lines at the log's pace
// from each host frame that matches, and the first one that does not ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "replay.h"

namespace {

using namespace std::chrono_literals;
using sim::SimTime;

const std::string replay_log =
    "# tambrixole frame log 1\n"
    "2026-12-22T17:40:01.000Z 0.000 start tambrixole-demo 1.0.0\n"
    "2026-12-22T17:40:01.100Z 0.100 phase contact\n"
    "2026-12-22T17:40:01.100Z 0.100 host \"?C7BC\" cr good sent=1\n"
    "2026-12-22T17:40:01.130Z 0.130 instr \"!3443\" crlf good\n"
    "2026-12-22T17:40:01.500Z 0.500 instr \"D 01 295.50 4999.875\" lf bad-check\n"
    "2026-12-22T17:40:01.600Z 0.600 host \"G3823\" cr good sent=1\n"
    "2026-12-22T17:40:01.640Z 0.640 instr \"R05E8E\" cr good\n";

sim::ReplaySession session(const std::string& log, double speed = 1) {
  return sim::ReplaySession(sim::make_replay_script(log, "t.log"), 0, speed);
}

TEST(Replay, AnswersAtTheLogsPaceFromWhenTheHostsFrameCame) {
  auto r = session(replay_log);
  EXPECT_EQ(r.step(0ms), "");
  EXPECT_FALSE(r.next_due()) << "nothing before the host's first frame";
  EXPECT_EQ(r.step(1s, "?C7BC\r"), "");
  EXPECT_EQ(r.next_due(), 1030ms);
  EXPECT_EQ(r.step(1030ms), "!3443\r\n");
  EXPECT_EQ(r.next_due(), 1400ms);
  // The host's next frame comes before the line the log had ahead of it:
  // that line goes at once, the reply at the log's distance after the frame.
  EXPECT_EQ(r.step(1200ms, "G3823\r"), "D 01 295.50 4999.875\n");
  EXPECT_EQ(r.step(1239ms), "");
  EXPECT_EQ(r.step(1240ms), "R05E8E\r");
  EXPECT_FALSE(r.failure());
  EXPECT_FALSE(r.next_due());

  const auto log = r.take_log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].dir, sim::LogEntry::Direction::rx);
  EXPECT_EQ(log[3].frame, "D 01 295.50 4999.875");
  EXPECT_EQ(log[3].end, framelog::End::lf);
}

TEST(Replay, FasterAndAtTheLinesPace) {
  auto fast = session(replay_log, 2);
  fast.step(1s, "?C7BC\r");
  EXPECT_EQ(fast.next_due(), 1015ms);
  // At 9600 baud the reply starts so that its last byte goes at 1030 ms.
  sim::ReplaySession paced(sim::make_replay_script(replay_log, "t.log"), 9600, 1);
  paced.step(1s, "?C7BC\r");
  EXPECT_EQ(paced.next_due(), 1030ms - SimTime(6 * 10'000'000'000LL / 9600));
}

TEST(Replay, AFrameTheLogDoesNotHaveNextEndsItWithItsNumber) {
  auto r = session(replay_log);
  r.step(1s, "?C7BC\r");
  r.step(1030ms);
  r.step(1100ms, "HC9CC\r");
  ASSERT_TRUE(r.failure());
  EXPECT_EQ(*r.failure(),
            "t.log:7: the replay diverged at frame 4: the host sent \"HC9CC\" where the log has \"G3823\"");
  EXPECT_EQ(r.step(2s), "") << "nothing more is sent";

  auto after = session(replay_log);
  after.step(1s, "?C7BC\r");
  after.step(1100ms, "G3823\r");
  after.step(1200ms, "G3823\r");
  ASSERT_TRUE(after.failure());
  EXPECT_EQ(
      *after.failure(),
      "t.log: the replay diverged at frame 6: the host sent \"G3823\" after the log's last frame from the host");
}

// Played out once its last line has gone, or while the host is 3 s later
// than the log with its next frame; after the last, what the host still
// sends (the stop of a host that was hung up on) is logged, not a divergence.
TEST(Replay, PlayedOutAtItsEndOrWhileTheHostIsLateThenLetsTheHostGo) {
  auto r = session(replay_log);
  r.step(1s, "?C7BC\r");
  EXPECT_EQ(*r.account(), "t.log: replay not finished: 1 of 5 frames played");
  r.step(1400ms);
  // The log has "G" 0.5 s after "?", but "G" waits for a key at the prompt.
  EXPECT_FALSE(r.played_out(60s));
  r.step(4700ms, "G3823\r");
  EXPECT_FALSE(r.played_out(4700ms)) << "the reply is still due";
  r.step(4740ms);
  EXPECT_TRUE(r.played_out(4740ms));
  EXPECT_EQ(r.played_out_why(), "nothing more to play");
  EXPECT_EQ(*r.account(), "t.log: replay finished: all 5 frames played");
  r.let_go();
  EXPECT_EQ(r.step(5s, "K00E2C0\r"), "");
  EXPECT_FALSE(r.failure());
  EXPECT_EQ(r.take_log().back().frame, "K00E2C0") << "what came is still logged";
}

// A log whose run was stopped on request, replayed to a host nobody asks to
// stop: once it is 3 s later than the log with the stop, it is played out
// (and the replay goes on when the stop comes after all).
TEST(Replay, AHostLateWithTheStopIsPlayedOut) {
  auto r = session(replay_log +
                   "2026-12-22T17:40:02.000Z 1.000 host \"K00DE9A\" cr good sent=1\n"
                   "2026-12-22T17:40:02.020Z 1.020 instr \"R05E8E\" cr good\n");
  r.step(1s, "?C7BC\r");
  r.step(1100ms, "G3823\r");
  r.step(1140ms);
  // The log has the stop 0.4 s after "G": due at 1.5 s.
  EXPECT_FALSE(r.played_out(4400ms));
  EXPECT_TRUE(r.played_out(4600ms));
  EXPECT_FALSE(r.finished());
  EXPECT_EQ(r.played_out_why(), "it had not sent \"K00DE9A\" (frame 6, line 9) 3 s after the log's time for it");
  r.step(4700ms, "K00DE9A\r");
  EXPECT_EQ(r.step(4720ms), "R05E8E\r");
  EXPECT_TRUE(r.finished());
  EXPECT_FALSE(r.failure());
}

TEST(Replay, TheLastRunOfTheFileAndOnlyALogItCanRead) {
  const auto script = sim::make_replay_script(replay_log + replay_log.substr(replay_log.find('\n') + 1), "t.log");
  EXPECT_EQ(script.runs, 2u);
  ASSERT_EQ(script.items.size(), 5u);
  EXPECT_EQ(script.items[0].line, 11u);

  for (const std::string& bad : {replay_log + "2026-12-22T17:40:01.640Z 0.640 instr \"R0 cr good\n",
                                 std::string("# tambrixole frame log 1\n"), std::string("\x01\x02\n")}) {
    try {
      sim::make_replay_script(bad, "t.log");
      ADD_FAILURE() << "no error for " << bad;
    } catch (const sim::ReplayError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("t.log: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
