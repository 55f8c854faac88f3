// The screen on a terminal of 24 rows, and the last screen left on the
// shell's normal screen when a run ends, whichever way it ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "demo_run.h"
#include "layout.h"
#include "scripted_instrument.h"

namespace systest {
namespace {

constexpr int data_rows = 40;

// Forty data lines right after "G", then nothing: the screen settles.
std::string forty_lines() {
  std::string bytes;
  for (int i = 0; i < data_rows; ++i) bytes += data_line(i % 12 + 1, 200 + i * 0.25, 4000 + i);
  return bytes;
}
const std::string last_row_text = "4039.000 Hz";

std::vector<std::string> lines_of(const Screen& s) {
  std::vector<std::string> lines;
  for (int y = 1; y <= static_cast<int>(s.rows.size()); ++y) lines.push_back(s.line(y));
  return lines;
}

// One run against the scripted instrument on a pane of ROWS rows: the
// screen at the prompt, after the forty rows, after "HALT", and what the
// run left on the normal screen.
struct RunScreens {
  Screen prompt, data, halted;
  LeftBehind left;
};

void run_on(int rows, RunScreens& out) {
  InstrumentScript script;
  script.after_go = forty_lines();
  ScriptedInstrument instrument(script);
  DemoRun run(RunConfig().alone(instrument.port()).rows(rows));
  ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  auto s = settled_capture(run.term());
  ASSERT_TRUE(s);
  out.prompt = *s;
  run.term().send_keys({"x"});
  ASSERT_TRUE(instrument.wait_received("G"));
  ASSERT_TRUE(run.term().wait_for([](const Screen& s) {
    return s.line(window_bottom - 1).ends_with(last_row_text);
  })) << run.term().last().dump();
  ASSERT_TRUE(wait_until([&] { return instrument.all_taken(); }));
  s = settled_capture(run.term());
  ASSERT_TRUE(s);
  out.data = *s;
  run.term().send_keys({"Escape"});
  // The second between "HALT" and the end is time enough to look.
  ASSERT_TRUE(run.term().wait_for([](const Screen& s) { return s.line(window_bottom - 1) == "HALT"; }))
      << run.term().last().dump();
  s = settled_capture(run.term());
  ASSERT_TRUE(s);
  out.halted = *s;
  std::string messages;
  expect_terminal_given_back(run, &messages, &out.left);
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_TRUE(messages.starts_with("tambrixole-demo: TX-04127: 40 readings shown")) << messages;
}

// At 24 rows the screen is the one of 25 rows without its blank row 24.
TEST(TwentyFourRows, AreTheScreenOfTwentyFiveWithoutRowTwentyFour) {
  RunScreens at25, at24;
  ASSERT_NO_FATAL_FAILURE(run_on(default_rows, at25));
  ASSERT_NO_FATAL_FAILURE(run_on(default_rows - 1, at24));
  for (const auto& [name, s25, s24] :
       {std::tuple{"prompt", &at25.prompt, &at24.prompt}, std::tuple{"40 data rows", &at25.data, &at24.data},
        std::tuple{"halted", &at25.halted, &at24.halted}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(s24->rows.size(), 24u);
    for (int y = 1; y <= 23; ++y)
      EXPECT_EQ(s24->row(y), s25->row(y)) << "row " << y << "\n" << s24->dump() << s25->dump();
    EXPECT_EQ(s24->row(24), s25->row(25)) << s24->dump();
    EXPECT_TRUE(fixed_rows_intact(*s25)) << s25->dump();
  }
  EXPECT_TRUE(shows_prompt(at24.prompt)) << at24.prompt.dump();
  EXPECT_TRUE(is_data_row(at24.data.line(window_top))) << at24.data.dump();

  // The last screen stays on the terminal as it was, then the summary.
  EXPECT_EQ(at25.left.screen, lines_of(at25.halted));
  EXPECT_EQ(at24.left.screen, lines_of(at24.halted));
  EXPECT_EQ(at25.left.after.size(), 1u);
  EXPECT_EQ(at24.left.after, at25.left.after);
}

// Every way a run ends leaves its last screen, then the lines on stderr.
struct EndCase {
  const char* name;
  std::vector<std::string> sim_args;
  std::vector<std::string> demo_args;
  enum { ctrl_c, sigterm, none } ending;
  bool acquire;
  int window_row;            // a row of the window the last screen holds ...
  const char* row_text;      // ... and what it shows
  const char* last_message;  // how the last line on stderr starts
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const EndCase end_cases[] = {
    {"FailedSelfTest",
     {"--self-test", "010"},
     {},
     EndCase::none,
     false,
     4,
     "RAM is BAD!",
     "tambrixole-demo: no serial number: 0 readings shown"},
    {"CtrlCDuringAcquisition", {}, {}, EndCase::ctrl_c, true, 1, "GO", "tambrixole-demo: TX-04127: "},
    {"SigtermAtThePrompt",
     {},
     {},
     EndCase::sigterm,
     false,
     20,
     "         PRESS ANY KEY TO CONTINUE",
     "tambrixole-demo: TX-04127: 0 readings shown"},
    {"NoAnswer",
     {"--silent", "1000"},
     {"--timeout", "1"},
     EndCase::none,
     false,
     1,
     "",
     "tambrixole-demo: no serial number: 0 readings shown"},
};

class LastScreen : public testing::TestWithParam<EndCase> {};

TEST_P(LastScreen, StaysOnTheTerminalFollowedByTheSummary) {
  const auto& c = GetParam();
  DemoRun run(RunConfig().sim(c.sim_args).args(c.demo_args));
  if (c.acquire) {
    ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
    ASSERT_TRUE(run.term().wait_for([](const Screen& s) { return is_data_row(s.line(window_top + 2)); }))
        << run.term().last().dump();
  }
  if (c.ending == EndCase::sigterm) {
    ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  }
  switch (c.ending) {
    case EndCase::ctrl_c: run.term().send_keys({"C-c"}); break;
    case EndCase::sigterm: {
      const auto pid = run.pid();
      ASSERT_TRUE(pid);
      ASSERT_EQ(::kill(*pid, SIGTERM), 0);
      break;
    }
    case EndCase::none: break;
  }
  LeftBehind left;
  ASSERT_NO_FATAL_FAILURE(expect_terminal_given_back(run, nullptr, &left));
  ASSERT_EQ(left.screen.size(), static_cast<std::size_t>(default_rows)) << "no last screen";
  EXPECT_EQ(left.screen[0], title_row().substr(0, title_row().find_last_not_of(' ') + 1));
  const std::string row = left.screen[static_cast<std::size_t>(window_top + c.window_row - 2)];
  EXPECT_EQ(row, c.row_text);
  ASSERT_FALSE(left.after.empty());
  EXPECT_TRUE(left.after.back().starts_with(c.last_message)) << left.after.back();
}

INSTANTIATE_TEST_SUITE_P(Ends, LastScreen, testing::ValuesIn(end_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With --listen the URL is on the terminal before the screen, and the
// summary names it and the record file with its rows.
TEST(Summary, NamesTheRecordFileAndTheUrl) {
  if (!TAMBRIXOLE_MONITOR_BUILT) GTEST_SKIP() << "built without the HTTP monitor";
  TempDir dir;
  const std::string csv = dir.file("run.csv");
  DemoRun run(RunConfig().args({"--record", csv, "--listen", "127.0.0.1:0"}));
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  ASSERT_TRUE(run.term().wait_for([](const Screen& s) { return is_data_row(s.line(window_top + 3)); }))
      << run.term().last().dump();
  run.term().send_keys({"Escape"});
  LeftBehind left;
  ASSERT_NO_FATAL_FAILURE(expect_terminal_given_back(run, nullptr, &left));
  EXPECT_EQ(run.exit_status(), 0);
  ASSERT_EQ(left.before.size(), 1u);
  const std::regex listening(R"(tambrixole-demo: listening on (http://127\.0\.0\.1:[0-9]+/))");
  std::smatch url;
  ASSERT_TRUE(std::regex_match(left.before[0], url, listening)) << left.before[0];
  ASSERT_FALSE(left.screen.empty());
  ASSERT_FALSE(left.after.empty());
  const std::string& summary = left.after.back();
  std::smatch shown;
  ASSERT_TRUE(std::regex_search(summary, shown, std::regex("TX-04127: ([0-9]+) readings shown"))) << summary;
  EXPECT_TRUE(summary.ends_with("; instrument halted; recorded to " + csv + "; served at " + url[1].str()))
      << summary;
  // The rows written are said once, in the recorder's line just above.
  ASSERT_GE(left.after.size(), 2u);
  EXPECT_EQ(left.after[left.after.size() - 2], "tambrixole-demo: recorded " + shown[1].str() + " rows, lost 0");
}

}  // namespace
}  // namespace systest
