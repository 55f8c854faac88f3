// The program on terminals other than the usual one, and how an idle run
// wakes up: terminals without cursor addressing or an alternate screen, a
// terminal too small for the screen, keys that must not end acquisition, and
// each kind of event that ends an idle wait.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "demo_run.h"
#include "layout.h"

namespace systest {
namespace {

// Resizes the pane's window as a user dragging the terminal would.
void resize(TmuxSession& t, int cols, int rows) {
  const auto r = run_command({"tmux", "-S", t.display("#{socket_path}"), "resize-window", "-t", "main", "-x",
                              std::to_string(cols), "-y", std::to_string(rows)});
  ASSERT_EQ(r.status, 0) << r.err;
}

std::size_t data_lines_sent(const std::vector<Frame>& frames) { return expected_rows(frames).size(); }

// A run like DemoRun's, with environment variables of its own (TERM).
class EnvRun {
 public:
  EnvRun(const std::vector<std::string>& env, bool stdout_file) {
    std::string demo = "echo $$ > " + sh_quote(dir_.file("demo.pid")) + "; exec env";
    for (const auto& e : env) demo += " " + sh_quote(e);
    demo += " " + sh_quote(TAMBRIXOLE_DEMO_BINARY);
    if (stdout_file) demo += " > " + sh_quote(dir_.file("stdout"));
    const std::string exit_tmp = sh_quote(dir_.file("exit.tmp"));
    write_file(dir_.file("run.sh"),
               "trap : INT\n"
               "echo " +
                   shell_before_mark + "\n" + sh_quote(TAMBRIXOLE_SIM_BINARY) + " --log " +
                   sh_quote(dir_.file("sim.log")) + " -- sh -c " + sh_quote(demo) + "\n" + "echo $? > " +
                   exit_tmp + " && mv " + exit_tmp + " " + sh_quote(dir_.file("exit")) + "\n" + "echo " +
                   shell_after_mark +
                   "\n"
                   "exec cat > /dev/null\n");
    term_.emplace(std::vector<std::string>{"sh", dir_.file("run.sh")});
  }

  TmuxSession& term() { return *term_; }
  std::vector<Frame> frames() const { return parse_log(read_file(dir_.file("sim.log"))); }
  bool wait_received(const std::string& text) const {
    return wait_until([&] {
      const auto rx = received_frames(frames());
      return std::find(rx.begin(), rx.end(), text) != rx.end();
    });
  }
  bool received(const std::string& text) const {
    const auto rx = received_frames(frames());
    return std::find(rx.begin(), rx.end(), text) != rx.end();
  }
  // Waits until the instrument has sent N more data lines than now.
  bool wait_more_data_lines(std::size_t n) const {
    const std::size_t start = data_lines_sent(frames());
    return wait_until([&] { return data_lines_sent(frames()) >= start + n; });
  }
  std::optional<int> wait_exit() const {
    std::optional<int> status;
    wait_until([&] {
      const std::string text = read_file(dir_.file("exit"));
      int value = 0;
      if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc() || text.empty())
        return false;
      status = value;
      return true;
    });
    return status;
  }
  std::string out() const { return read_file(dir_.file("stdout")); }

 private:
  TempDir dir_;
  std::optional<TmuxSession> term_;
};

bool any_data_row(const Screen& s) {
  return std::any_of(s.rows.begin(), s.rows.end(), [](const std::string& r) {
    std::string line = r;
    line.erase(line.find_last_not_of(' ') + 1);
    return is_data_row(line);
  });
}

TEST(DumbTerminal, ReadingsComeAsPlainLines) {
  EnvRun run({"TERM=dumb"}, false);
  // The prompt is shown while the program waits for the key, as a line.
  ASSERT_TRUE(run.term().wait_for_text("         " + prompt_text)) << run.term().last().dump();
  run.term().send_keys({"x"});
  ASSERT_TRUE(run.wait_received("G3823"));
  const auto s = run.term().wait_for(any_data_row);
  ASSERT_TRUE(s) << run.term().last().dump();
  EXPECT_FALSE(s->contains("\x1b"));
  run.term().send_keys({"Escape"});
  EXPECT_EQ(run.wait_exit(), 0) << run.term().last().dump();
}

TEST(NoAlternateScreen, TheShellGoesOnBelowTheFooter) {
  EnvRun run({"TERM=vt100"}, false);
  ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  run.term().send_keys({"x"});
  ASSERT_TRUE(run.wait_received("G3823"));
  ASSERT_TRUE(run.term().wait_for(any_data_row)) << run.term().last().dump();
  run.term().send_keys({"Escape"});
  ASSERT_EQ(run.wait_exit(), 0) << run.term().last().dump();
  const auto s = run.term().wait_for_text(shell_after_mark);
  ASSERT_TRUE(s) << run.term().last().dump();
  // Below the footer: the program's summary on stderr (it may wrap), then
  // the shell.
  int footer = 0, shell = 0;
  for (int y = 1; y <= default_rows; ++y) {
    if (s->row(y) == footer_row()) footer = y;
    if (s->line(y) == shell_after_mark) shell = y;
  }
  EXPECT_GT(footer, 0) << s->dump();
  ASSERT_GT(shell, footer) << s->dump();
  if (shell > footer + 1) {
    EXPECT_TRUE(s->line(footer + 1).starts_with("tambrixole-demo: ")) << s->dump();
  }
  EXPECT_LE(shell, footer + 3) << s->dump();
}

TEST(SmallTerminal, NoticeWhileTooSmallAcquisitionGoesOnScreenWholeAgain) {
  DemoRun run;
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  ASSERT_TRUE(run.term().wait_for(any_data_row)) << run.term().last().dump();
  ASSERT_NO_FATAL_FAILURE(resize(run.term(), 60, 20));
  const auto small = run.term().wait_for([](const Screen& s) {
    return s.line(1) == "terminal is 60x20; needs 80x24 or more (resize to continue)" && s.line(2).empty() &&
           !any_data_row(s);
  });
  ASSERT_TRUE(small) << run.term().last().dump();
  const std::size_t sent_while_small = data_lines_sent(run.frames());
  ASSERT_TRUE(wait_until([&] { return data_lines_sent(run.frames()) >= sent_while_small + 5; }));

  ASSERT_NO_FATAL_FAILURE(resize(run.term(), pane_columns, default_rows));
  const auto whole = run.term().wait_for(
      [](const Screen& s) { return fixed_rows_intact(s) && is_data_row(s.line(window_bottom - 1)); });
  ASSERT_TRUE(whole) << run.term().last().dump();
  // The bottom row is a reading that came while the notice was shown, or later.
  const auto rows = expected_rows(run.frames());
  const auto at = std::find(rows.rbegin(), rows.rend(), whole->line(window_bottom - 1));
  ASSERT_NE(at, rows.rend()) << whole->dump();
  EXPECT_GE(static_cast<std::size_t>(rows.rend() - at), sent_while_small + 1) << whole->dump();
  EXPECT_TRUE(run.wait_received("G3823"));
  EXPECT_EQ(run.term().display("#{alternate_on}"), "1");

  // Down to 24 rows: the footer moves up onto row 24, the window stays.
  ASSERT_NO_FATAL_FAILURE(resize(run.term(), pane_columns, default_rows - 1));
  const auto folded = run.term().wait_for([](const Screen& s) {
    return s.row(1) == title_row() && s.row(default_rows - 1) == footer_row() &&
           is_data_row(s.line(window_bottom - 1));
  });
  EXPECT_TRUE(folded) << run.term().last().dump();
}

// Keys that are not ESC leave acquisition running, however the terminal
// sends them; ESC still ends it.
struct KeyCase {
  const char* name;
  std::string key;  // in tmux's names
  bool plain;       // stdout a file, stdin the terminal
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const KeyCase key_cases[] = {
    {"AltXOnTheScreen", "M-x", false}, {"UpOnTheScreen", "Up", false}, {"F1OnTheScreen", "F1", false},
    {"AltXInPlainMode", "M-x", true},  {"UpInPlainMode", "Up", true},
};

class KeyDuringAcquisition : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyDuringAcquisition, LeavesItRunningUntilEsc) {
  const auto& c = GetParam();
  EnvRun run({}, c.plain);
  if (c.plain) {
    // The prompt reaches the log before any key is pressed.
    ASSERT_TRUE(wait_until([&] { return run.out().find(prompt_text) != std::string::npos; })) << run.out();
  } else {
    ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  }
  run.term().send_keys({"x"});
  ASSERT_TRUE(run.wait_received("G3823"));
  ASSERT_TRUE(run.wait_more_data_lines(2));
  run.term().send_keys({c.key});
  ASSERT_TRUE(run.wait_more_data_lines(6));
  EXPECT_FALSE(run.received("K00DE9A")) << "the key ended acquisition";
  if (!c.plain) {
    EXPECT_TRUE(run.term().wait_for(fixed_rows_intact)) << run.term().last().dump();
  }
  run.term().send_keys({"Escape"});
  EXPECT_TRUE(run.wait_received("HC9CC"));
  EXPECT_EQ(run.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDuringAcquisition, testing::ValuesIn(key_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An idle program sleeps with no timer of its own; each of these events must
// wake it. The pause before the event lets the program settle into its sleep.
enum class Wake { key, line, signal, resize };

struct WakeCase {
  const char* name;
  Wake event;
};

void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }

const WakeCase wake_cases[] = {
    {"KeyAtThePrompt", Wake::key},
    {"LineWhileAcquiringSlowly", Wake::line},
    {"SignalAtThePrompt", Wake::signal},
    {"ResizeAtThePrompt", Wake::resize},
};

class IdleWake : public testing::TestWithParam<WakeCase> {};

TEST_P(IdleWake, TheEventIsHandled) {
  const auto& c = GetParam();
  // One data line a second: the program sleeps between them.
  DemoRun run(c.event == Wake::line ? RunConfig().sim({"--rate", "1"}) : RunConfig());
  ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  if (c.event == Wake::line) {
    run.term().send_keys({"x"});
    ASSERT_TRUE(run.wait_received("G3823"));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  switch (c.event) {
    case Wake::key:
      run.term().send_keys({"x"});
      EXPECT_TRUE(run.wait_received("G3823"));
      EXPECT_TRUE(run.term().wait_for_text("GO")) << run.term().last().dump();
      break;
    case Wake::line:
      // Rows that came one by one, each after the program had gone to sleep.
      EXPECT_TRUE(run.term().wait_for([](const Screen& s) { return is_data_row(s.line(window_top + 3)); }))
          << run.term().last().dump();
      break;
    case Wake::signal: {
      const auto pid = run.pid();
      ASSERT_TRUE(pid);
      ASSERT_EQ(::kill(*pid, SIGTERM), 0);
      EXPECT_EQ(run.wait_exit(), 128 + SIGTERM);
      break;
    }
    case Wake::resize:
      ASSERT_NO_FATAL_FAILURE(resize(run.term(), 60, 20));
      EXPECT_TRUE(run.term().wait_for_text("terminal is 60x20; needs 80x24 or more (resize to continue)"))
          << run.term().last().dump();
      ASSERT_NO_FATAL_FAILURE(resize(run.term(), pane_columns, default_rows));
      EXPECT_TRUE(run.term().wait_for(shows_prompt)) << run.term().last().dump();
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Events, IdleWake, testing::ValuesIn(wake_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systest

namespace systest {
namespace {

// Ctrl-Z in a shell with job control: the shell gets its screen back while
// the program is stopped, "fg" draws the screen again, and the lines the
// instrument sent meanwhile waited in the kernel: none is lost or rejected.
TEST(Suspend, CtrlZGivesTheTerminalBackAndFgDrawsTheScreenAgain) {
  TempDir dir;
  const std::string log = dir.file("sim.log");
  SimServer sim({"--log", log});
  TmuxSession term({"env", "PS1=SHELL> ", "bash", "--norc", "--noprofile", "-i"});
  ASSERT_TRUE(term.wait_for_text("SHELL> ")) << term.last().dump();
  term.send_keys(
      {sh_quote(TAMBRIXOLE_DEMO_BINARY) + " -d " + sh_quote(sim.port()) + " 2>" + sh_quote(dir.file("stderr")),
       "Enter"});
  ASSERT_TRUE(wait_for_prompt(term)) << term.last().dump();
  term.send_keys({"x"});
  ASSERT_TRUE(term.wait_for([](const Screen& s) { return is_data_row(s.line(window_top + 2)); }))
      << term.last().dump();

  term.send_keys({"C-z"});
  const auto stopped = term.wait_for_text("Stopped");
  ASSERT_TRUE(stopped) << term.last().dump();
  EXPECT_FALSE(fixed_rows_intact(*stopped)) << "the program's screen is still up:\n" << stopped->dump();
  // The instrument goes on streaming while the program is stopped.
  const auto sent_before = expected_rows(parse_log(read_file(log))).size();
  ASSERT_TRUE(wait_until([&] { return expected_rows(parse_log(read_file(log))).size() >= sent_before + 10; }))
      << "the instrument sent nothing while the program was stopped";
  const auto sent_while_stopped = expected_rows(parse_log(read_file(log))).size();

  term.send_keys({"fg; echo EXIT=$?", "Enter"});
  ASSERT_TRUE(term.wait_for([](const Screen& s) {
    return fixed_rows_intact(s) && is_data_row(s.line(window_top + 2));
  })) << term.last().dump();
  term.send_keys({"Escape"});
  ASSERT_TRUE(term.wait_for_text("EXIT=0")) << term.last().dump();
  const std::string err = read_file(dir.file("stderr"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex(": ([0-9]+) readings shown, 0 lines rejected, "))) << err;
  EXPECT_GE(std::stoul(m[1].str()), sent_while_stopped) << err;
}

}  // namespace
}  // namespace systest
