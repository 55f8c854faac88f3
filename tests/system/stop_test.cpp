// The ways a run ends by itself: ESC during acquisition (kill all channels,
// halt, "HALT", exit 0 a second later) and a failed self-test (the
// instrument is never started, exit 4); either way the terminal is given back
// and one summary line follows on stderr.
#include <gtest/gtest.h>

#include "demo_run.h"
#include "layout.h"

namespace systest {
namespace {

// Runs up to acquisition and waits for a few rows.
void acquire_a_few_rows(DemoRun& run) {
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  ASSERT_TRUE(run.term().wait_for([](const Screen& s) { return is_data_row(s.line(window_top + 3)); }))
      << run.term().last().dump();
}

TEST(Stop, EscKillsAndHaltsThenExitsZeroASecondAfterHalt) {
  DemoRun run;
  ASSERT_NO_FATAL_FAILURE(acquire_a_few_rows(run));
  run.term().send_keys({"Escape"});

  const auto s = run.term().wait_for_text("HALT");
  ASSERT_TRUE(s) << run.term().last().dump();
  const auto halt_seen = steady::now();
  ASSERT_TRUE(run.wait_exit()) << run.term().last().dump();
  const std::chrono::duration<double> after_halt = steady::now() - halt_seen;
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_GE(after_halt.count(), 0.9);
  EXPECT_LT(after_halt.count(), 3.0);

  // "HALT" on its own row below the last data row, nothing after it.
  int halt_row = 0;
  for (int y = window_top; y <= window_bottom; ++y)
    if (s->line(y) == "HALT") halt_row = y;
  ASSERT_GT(halt_row, window_top) << s->dump();
  EXPECT_TRUE(is_data_row(s->line(halt_row - 1))) << s->dump();
  for (int y = halt_row + 1; y <= window_bottom; ++y) EXPECT_EQ(s->line(y), "") << s->dump();
  EXPECT_TRUE(fixed_rows_intact(*s)) << s->dump();

  auto expected = frames_up_to_setup();
  expected.insert(expected.end(), {"G3823", "K00DE9A", "HC9CC"});
  EXPECT_EQ(run.received(), expected);
}

struct SelfTestCase {
  const char* digits;
  std::vector<std::string> status;
  const char* failed;  // as the line on stderr names them
};

void PrintTo(const SelfTestCase& c, std::ostream* os) { *os << c.digits; }

const SelfTestCase self_test_cases[] = {
    {"100", {"ROM is BAD!", "RAM is GOOD!", "DATA is GOOD!"}, "ROM"},
    {"010", {"ROM is GOOD!", "RAM is BAD!", "DATA is GOOD!"}, "RAM"},
    {"001", {"ROM is GOOD!", "RAM is GOOD!", "DATA is BAD!"}, "DATA"},
    {"111", {"ROM is BAD!", "RAM is BAD!", "DATA is BAD!"}, "ROM, RAM and DATA"},
};

class FailedSelfTest : public testing::TestWithParam<SelfTestCase> {};

TEST_P(FailedSelfTest, ShowsTheResultAndEndsWithoutStartingTheInstrument) {
  const auto& c = GetParam();
  DemoRun run(RunConfig().sim({"--self-test", c.digits}).errors_to_file());
  // The last status line stays on the screen for the second before the end.
  const auto s = run.term().wait_for([](const Screen& s) { return s.line(window_top + 4).ends_with("!"); });
  ASSERT_TRUE(s) << run.term().last().dump();
  EXPECT_EQ(s->line(window_top), "Contact") << s->dump();
  EXPECT_EQ(s->line(window_top + 1), "Data Mode") << s->dump();
  for (std::size_t i = 0; i < c.status.size(); ++i)
    EXPECT_EQ(s->line(window_top + 2 + static_cast<int>(i)), c.status[i]) << s->dump();
  for (int y = window_top + 5; y <= window_bottom; ++y) EXPECT_EQ(s->line(y), "") << s->dump();
  EXPECT_TRUE(fixed_rows_intact(*s)) << s->dump();

  ASSERT_TRUE(run.wait_exit()) << run.term().last().dump();
  EXPECT_EQ(run.exit_status(), 4) << "a failed self-test is a failure";
  EXPECT_NE(run.err().find(std::string("self-test failed: ") + c.failed + "\n"), std::string::npos) << run.err();
  EXPECT_EQ(run.received(), (std::vector<std::string>{"?C7BC", "\\x1BDD7C9", "XDBFD"}));
}

INSTANTIATE_TEST_SUITE_P(Digits, FailedSelfTest, testing::ValuesIn(self_test_cases),
                         [](const auto& info) { return std::string("SelfTest") + info.param.digits; });

// The terminal after a normal end: the alternate screen left, so the shell's
// screen is back as it was, and the cursor visible.
struct EndCase {
  const char* name;
  std::vector<std::string> sim_args;
  bool esc;  // acquisition stopped with ESC; else the self-test fails
  int exit_status;
  const char* summary;  // the summary line on stderr, from its start
  const char* ending;   // and its end
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const EndCase end_cases[] = {
    {"AfterEsc", {}, true, 0, "tambrixole-demo: TX-04127: ", "commands repeated; instrument halted\n"},
    {"AfterFailedSelfTest",
     {"--self-test", "010"},
     false,
     4,
     "tambrixole-demo: self-test failed: RAM\ntambrixole-demo: no serial number: 0 readings shown, 0 lines rejected",
     "; self-test failed: RAM\n"},
};

class TerminalAtExit : public testing::TestWithParam<EndCase> {};

TEST_P(TerminalAtExit, IsGivenBack) {
  const auto& c = GetParam();
  DemoRun run(RunConfig().sim(c.sim_args));
  ASSERT_TRUE(run.term().wait_for_text("Contact")) << run.term().last().dump();
  EXPECT_EQ(run.term().display("#{alternate_on}"), "1");
  if (c.esc) {
    ASSERT_NO_FATAL_FAILURE(acquire_a_few_rows(run));
    run.term().send_keys({"Escape"});
  }
  std::string messages;
  expect_terminal_given_back(run, &messages);
  EXPECT_EQ(run.exit_status(), c.exit_status);
  EXPECT_TRUE(messages.starts_with(c.summary)) << messages;
  EXPECT_TRUE(messages.ends_with(c.ending)) << messages;
}

INSTANTIATE_TEST_SUITE_P(Ends, TerminalAtExit, testing::ValuesIn(end_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systest
