// The screen up to the prompt: the fixed rows, the status and setup lines in
// the window, the channel list with unlabelled channels left out, and the
// prompt at window column 10, row 20 with no line end after it.
#include <gtest/gtest.h>

#include "demo_run.h"
#include "layout.h"

namespace systest {
namespace {

struct SetupCase {
  const char* name;
  std::vector<std::string> sim_args;
  std::vector<std::string> lines;  // the window from its first row, before the prompt
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> status_then(std::vector<std::string> setup) {
  std::vector<std::string> lines{"Contact", "Data Mode", "ROM is GOOD!", "RAM is GOOD!", "DATA is GOOD!"};
  lines.insert(lines.end(), setup.begin(), setup.end());
  return lines;
}

const SetupCase setup_cases[] = {
    {"DefaultInstrument", {}, default_setup_lines()},
    {"OwnSetupAndGapsInTheLabels",
     {"--serial", "SN-9", "--unit", "CRYO-7", "--max-temp", "7.5", "--label", "2=", "--label", "9=PUMP", "--label",
      "12=X"},
     status_then({"Serial Number   : SN-9", "Unit Name       : CRYO-7", "Max Temperature :   7.50",
                  R"( 1:  "INLET   ")", R"( 3:  "COLDHEAD")", R"( 4:  "SHIELD  ")", R"( 5:  "SAMPLE  ")",
                  R"( 6:  "MAGNET  ")", R"( 9:  "PUMP    ")", R"(12:  "X       ")"})},
    {"NoLabels",
     {"--no-labels", "--max-temp", "999.99"},
     status_then({"Serial Number   : TX-04127", "Unit Name       : LAB-2", "Max Temperature : 999.99"})},
};

class SetupScreen : public testing::TestWithParam<SetupCase> {};

TEST_P(SetupScreen, WindowRowsUpToThePromptToTheColumn) {
  const auto& c = GetParam();
  DemoRun run(RunConfig().sim(c.sim_args));
  const auto s = wait_for_prompt(run.term());
  ASSERT_TRUE(s) << run.term().last().dump();

  EXPECT_EQ(s->row(1), title_row()) << s->dump();
  EXPECT_EQ(s->line(2), "");
  EXPECT_EQ(s->line(24), "");
  EXPECT_EQ(s->row(25), footer_row()) << s->dump();
  for (int y = window_top; y <= window_bottom; ++y) {
    const auto i = static_cast<std::size_t>(y - window_top);
    std::string expected = i < c.lines.size() ? c.lines[i] : "";
    if (y == prompt_row) expected = std::string(prompt_column - 1, ' ') + prompt_text;
    EXPECT_EQ(s->line(y), expected) << "row " << y << "\n" << s->dump();
  }
  // No line end after the prompt: the cursor stays right behind it.
  EXPECT_EQ(run.term().display("#{cursor_x},#{cursor_y}"),
            std::to_string(prompt_column - 1 + prompt_text.size()) + "," + std::to_string(prompt_row - 1));
  EXPECT_EQ(run.received(), frames_up_to_setup());
}

INSTANTIATE_TEST_SUITE_P(Instruments, SetupScreen, testing::ValuesIn(setup_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With all twelve channels labelled the list reaches window row 20, and the
// prompt is written over channel 12's line from column 10 on.
TEST(SetupScreen, PromptOverwritesTheTwelfthChannelLine) {
  DemoRun run(RunConfig().sim({"--labels-all"}));
  const auto s = wait_for_prompt(run.term());
  ASSERT_TRUE(s) << run.term().last().dump();

  const auto lines =
      status_then({"Serial Number   : TX-04127", "Unit Name       : LAB-2", "Max Temperature : 400.00"});
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(s->line(window_top + static_cast<int>(i)), lines[i]) << s->dump();
  for (int ch = 1; ch <= 11; ++ch) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%2d:  \"CHAN-%02d \"", ch, ch);
    EXPECT_EQ(s->line(window_top + 7 + ch), expected) << s->dump();
  }
  EXPECT_EQ(s->line(prompt_row), R"(12:  "CHAPRESS ANY KEY TO CONTINUE)") << s->dump();
  EXPECT_EQ(s->line(window_bottom), "") << s->dump();
  EXPECT_TRUE(fixed_rows_intact(*s)) << s->dump();
}

}  // namespace
}  // namespace systest
