// The command set, end to end through a session: the exact bytes each
// received line gets back.
#include <gtest/gtest.h>

#include <string>

#include "frame.h"
#include "line.h"
#include "session.h"
#include "setup_record.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using sim_test::split_lines;
using sim_test::unpaced;

// received holds the raw bytes with check digits and line end; sent is the whole expected output,
// empty where the line gets no answer.
struct ReplyCase {
  const char* name;
  std::string received;
  std::string sent;
};

class Reply : public testing::TestWithParam<ReplyCase> {};

TEST_P(Reply, IsExactlyTheFramedLine) {
  sim::Session s(unpaced());
  EXPECT_EQ(s.step(0ns, GetParam().received), GetParam().sent);
}

// The four characters before a line end are the check digits. A line whose digits fail is ignored,
// while a well-formed but unknown command gets R9, as K13 does. In the CR LF case the LF ends an
// empty line, which is ignored, so one reply comes. The escape in enter_data_mode is split from
// the D because D is a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Commands, Reply,
    testing::Values(ReplyCase{"query", "?C7BC\r", "!3443\r\n"},
                    ReplyCase{"enter_data_mode",
                              "\x1B"
                              "DD7C9\r",
                              "R05E8E\r\n"},
                    ReplyCase{"status", "XDBFD\r", "R0006E30\r\n"}, ReplyCase{"halt", "HC9CC\r", "R05E8E\r\n"},
                    ReplyCase{"kill_all", "K00DE9A\r", "R05E8E\r\n"},
                    ReplyCase{"kill_one", "K03EEF9\r", "R05E8E\r\n"},
                    ReplyCase{"kill_beyond_twelve_is_unknown", "K13DDC8\r", "R9CFA7\r\n"},
                    ReplyCase{"unknown", "?xEA34\r", "R9CFA7\r\n"}, ReplyCase{"lf_end", "?C7BC\n", "!3443\r\n"},
                    ReplyCase{"crlf_end_answers_once", "?C7BC\r\n", "!3443\r\n"},
                    ReplyCase{"bad_check_ignored", "?C7BD\r", ""},
                    ReplyCase{"lowercase_digits_ignored", "?c7bc\r", ""},
                    ReplyCase{"missing_digits_ignored", "?\r", ""}, ReplyCase{"digits_only_ignored", "C7BC\r", ""},
                    ReplyCase{"empty_line_ignored", "\r\n", ""},
                    ReplyCase{"overlong_then_query", std::string(300, '?') + "\r?C7BC\r", "!3443\r\n"},
                    ReplyCase{"two_in_one_read", "?C7BC\rXDBFD\r", "!3443\r\nR0006E30\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Replies, SetupRequestGetsTheFramedRecord) {
  const auto cfg = unpaced();
  sim::Session s(cfg);
  const auto lines = split_lines(s.step(0ns, "D0840\r"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], sim::frame(sim::setup_record(cfg)));
  // 240 characters of record and 4 check digits; split_lines has taken off the line end.
  EXPECT_EQ(lines[0].size(), 244u);
  EXPECT_TRUE(CRCOK(SERSTRING(lines[0])));
}

// The three characters go into the reply as configured, even the X of 9X9.
TEST(Replies, SelfTestDigitsComeFromTheConfig) {
  for (const char* digits : {"000", "010", "100", "001", "9X9"}) {
    auto cfg = unpaced();
    cfg.faults.self_test = digits;
    sim::Session s(cfg);
    EXPECT_EQ(s.step(0ns, "XDBFD\r"), sim::frame(std::string("R") + digits) + "\r\n");
  }
  // The loop builds its expected replies with frame() itself, so this literal pins the check
  // digits independently.
  EXPECT_EQ(sim::frame("R010"), "R0105D01");
}

TEST(Replies, LineEndFollowsTheConfig) {
  const struct {
    sim::LineEnd end;
    const char* bytes;
  } cases[] = {{sim::LineEnd::cr, "\r"}, {sim::LineEnd::lf, "\n"}, {sim::LineEnd::crlf, "\r\n"}};
  for (const auto& c : cases) {
    auto cfg = unpaced();
    cfg.end = c.end;
    sim::Session s(cfg);
    // The command ends in CR each time; the setting changes the reply's end alone.
    EXPECT_EQ(s.step(0ns, "?C7BC\r"), std::string("!3443") + c.bytes);
  }
}

// The host repeats a command until it gets the accepted reply; the faults
// decide which of its tries are answered, and how.
struct FaultScript {
  const char* name;
  // The first commands, this many, get no answer.
  int silent;
  // Once the silent ones are used up, this many get a wrong reply: R0 to "?", whose right answer
  // is "!", and R1 to the others.
  int wrong_reply;
  std::vector<std::pair<std::string, std::string>> exchange;  // payload sent -> reply payload ("" none)
};

class Faults : public testing::TestWithParam<FaultScript> {};

TEST_P(Faults, AnswerTheTriesInOrder) {
  auto cfg = unpaced();
  cfg.faults.silent = GetParam().silent;
  cfg.faults.wrong_reply = GetParam().wrong_reply;
  sim::Session s(cfg);
  auto t = 0ms;
  for (const auto& [sent, reply] : GetParam().exchange) {
    // Each try comes 10 ms after the one before, in the same session, so the fault counts carry
    // over from try to try.
    const auto lines = split_lines(s.step(t += 10ms, sim::frame(sent) + "\r"));
    if (reply.empty()) {
      EXPECT_TRUE(lines.empty()) << sent;
    } else {
      // Stops the test here, since the next line reads the first element.
      ASSERT_FALSE(lines.empty()) << sent;
      EXPECT_EQ(lines[0], sim::frame(reply)) << sent;
    }
  }
}

// In silent_then_wrong the first "?" uses up the one silence, the next "?" and the "D" get the two
// wrong replies R0 and R1, and the last "?" is answered properly. In the last case the third "Q"
// gets R9, the normal reply to an unknown command.
INSTANTIATE_TEST_SUITE_P(
    Counts, Faults,
    testing::Values(FaultScript{"silent_two", 2, 0, {{"?", ""}, {"?", ""}, {"?", "!"}, {"?", "!"}}},
                    FaultScript{"wrong_two", 0, 2, {{"?", "R0"}, {"X", "R1"}, {"?", "!"}, {"X", "R000"}}},
                    FaultScript{"silent_then_wrong", 1, 2, {{"?", ""}, {"?", "R0"}, {"D", "R1"}, {"?", "!"}}},
                    FaultScript{"unknown_commands_count_too", 1, 1, {{"Q", ""}, {"Q", "R1"}, {"Q", "R9"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultCounts, FramesWithBadDigitsDoNotUseThemUp) {
  auto cfg = unpaced();
  cfg.faults.silent = 1;
  sim::Session s(cfg);
  // Wrong digits, lowercase digits and an empty line in one read: none of them uses up the
  // silence.
  EXPECT_EQ(s.step(1ms, "?C7BD\r?c7bc\r\r"), "");
  EXPECT_EQ(s.step(2ms, "?C7BC\r"), "");  // the one silent command
  EXPECT_EQ(s.step(3ms, "?C7BC\r"), "!3443\r\n");
}

TEST(FaultCounts, SilentAndWronglyAnsweredCommandsHaveNoEffect) {
  auto cfg = unpaced();
  cfg.faults.silent = 1;
  cfg.faults.wrong_reply = 1;
  sim::Session s(cfg);
  s.step(1ms, "G3823\r");
  EXPECT_FALSE(s.state().streaming());
  // R1 is the wrong reply, and the command is not carried out either, so a host that repeats it
  // finds the session unchanged.
  EXPECT_EQ(s.step(2ms, "G3823\r"), "R14EAF\r\n");
  EXPECT_FALSE(s.state().streaming());
  // With both faults used up, the third try is accepted and starts the stream; just the first
  // line, the reply, is compared.
  EXPECT_EQ(split_lines(s.step(3ms, "G3823\r")).at(0), "R05E8E");
  EXPECT_TRUE(s.state().streaming());
}

}  // namespace
