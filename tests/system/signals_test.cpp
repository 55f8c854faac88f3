// SIGTERM, SIGHUP, Ctrl-C, Ctrl-\ and the other signals that end a process
// end the run at once in any phase, with exit status 128 + the signal and the
// terminal given back; the instrument is not told to stop (that is ESC's job),
// and the summary line says so. A crash puts the terminal back too.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "demo_run.h"
#include "layout.h"

namespace systest {
namespace {

enum class Phase { contact, prompt, acquisition };

struct SignalCase {
  const char* name;
  int signo;
  const char* key;  // typed in the terminal instead of sent with kill()
  Phase when;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

const SignalCase signal_cases[] = {
    {"TermDuringAcquisition", SIGTERM, nullptr, Phase::acquisition},
    {"HupDuringAcquisition", SIGHUP, nullptr, Phase::acquisition},
    {"CtrlCDuringAcquisition", SIGINT, "C-c", Phase::acquisition},
    {"CtrlCAtThePrompt", SIGINT, "C-c", Phase::prompt},
    {"TermWhileWaitingForContact", SIGTERM, nullptr, Phase::contact},
    {"CtrlBackslashDuringAcquisition", SIGQUIT, "C-\\", Phase::acquisition},
    {"Usr1", SIGUSR1, nullptr, Phase::acquisition},
    {"Usr2", SIGUSR2, nullptr, Phase::acquisition},
    {"Alrm", SIGALRM, nullptr, Phase::acquisition},
    {"Vtalrm", SIGVTALRM, nullptr, Phase::acquisition},
    {"Prof", SIGPROF, nullptr, Phase::acquisition},
    {"Xcpu", SIGXCPU, nullptr, Phase::prompt},
};

class EndedBySignal : public testing::TestWithParam<SignalCase> {};

TEST_P(EndedBySignal, ExitsWithSignalStatusAndGivesTheTerminalBack) {
  const auto& c = GetParam();
  // A silent instrument keeps the program waiting for contact.
  auto config = RunConfig();
  if (c.when == Phase::contact) config.sim({"--silent", "100"});
  DemoRun run(config);
  const auto pid = run.pid();
  ASSERT_TRUE(pid);
  switch (c.when) {
    case Phase::contact:
      ASSERT_TRUE(run.term().wait_for(fixed_rows_intact)) << run.term().last().dump();
      ASSERT_TRUE(run.wait_received("?C7BC"));
      break;
    case Phase::prompt: ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump(); break;
    case Phase::acquisition:
      ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
      ASSERT_TRUE(run.term().wait_for([](const Screen& s) { return is_data_row(s.line(window_top + 2)); }))
          << run.term().last().dump();
      break;
  }
  if (c.key)
    run.term().send_keys({c.key});
  else
    ASSERT_EQ(::kill(*pid, c.signo), 0);

  std::string messages;
  expect_terminal_given_back(run, &messages);
  EXPECT_EQ(run.exit_status(), 128 + c.signo);
  const std::string ending =
      "ended by signal " + std::to_string(c.signo) +
      (c.when == Phase::acquisition ? ", instrument not told to stop\n" : " before acquisition\n");
  EXPECT_TRUE(messages.ends_with(ending)) << messages;
  const auto rx = run.received();
  EXPECT_EQ(std::count(rx.begin(), rx.end(), "K00DE9A"), 0);
  EXPECT_EQ(std::count(rx.begin(), rx.end(), "HC9CC"), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal, testing::ValuesIn(signal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A crash cannot run the exit path; the handler still leaves the alternate
// screen, shows the cursor and puts the terminal's modes back, then the
// process dies of the signal.
class Crash : public testing::TestWithParam<int> {};

TEST_P(Crash, PutsTheTerminalBackAndDiesOfTheSignal) {
  const int signo = GetParam();
  DemoRun run;
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  const auto pid = run.pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, signo), 0);
  ASSERT_TRUE(run.wait_exit()) << run.term().last().dump();
  EXPECT_EQ(run.exit_status(), 128 + signo);
  ASSERT_TRUE(run.term().wait_for([](const Screen& s) { return s.contains(shell_after_mark); }))
      << run.term().last().dump();
  EXPECT_EQ(run.term().display("#{alternate_on}"), "0");
  EXPECT_EQ(run.term().display("#{cursor_flag}"), "1");
  // Canonical mode and echo are back: a typed line shows and reaches cat.
  run.term().send_keys({"typed-back", "Enter"});
  EXPECT_TRUE(run.term().wait_for_text("typed-back")) << run.term().last().dump();
}

INSTANTIATE_TEST_SUITE_P(Signals, Crash, testing::Values(SIGSEGV, SIGABRT), [](const auto& info) {
  return std::string(strsignal(info.param)).substr(0, 5) == "Segme" ? std::string("Segv") : std::string("Abrt");
});

}  // namespace
}  // namespace systest
