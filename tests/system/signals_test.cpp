// SIGTERM, SIGHUP and Ctrl-C end the run at once in any phase, with exit
// status 128 + the signal and the terminal given back; the instrument is not
// told to stop (that is ESC's job).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include "demo_run.h"
#include "layout.h"

namespace systest {
namespace {

enum class phase { contact, prompt, acquisition };

struct signal_case {
  const char* name;
  int signo;
  bool ctrl_c;  // typed in the terminal instead of sent with kill()
  phase when;
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

const signal_case kSignals[] = {
    {"TermDuringAcquisition", SIGTERM, false, phase::acquisition},
    {"HupDuringAcquisition", SIGHUP, false, phase::acquisition},
    {"CtrlCDuringAcquisition", SIGINT, true, phase::acquisition},
    {"CtrlCAtThePrompt", SIGINT, true, phase::prompt},
    {"TermWhileWaitingForContact", SIGTERM, false, phase::contact},
};

class EndedBySignal : public testing::TestWithParam<signal_case> {};

TEST_P(EndedBySignal, ExitsWithSignalStatusAndGivesTheTerminalBack) {
  const auto& c = GetParam();
  // A silent instrument keeps the program waiting for contact.
  auto config = run_config();
  if (c.when == phase::contact) config.sim({"--silent", "100"});
  demo_run run(config);
  const auto pid = run.pid();
  ASSERT_TRUE(pid);
  switch (c.when) {
    case phase::contact:
      ASSERT_TRUE(run.term().wait_for(fixed_rows_intact)) << run.term().last().dump();
      ASSERT_TRUE(run.wait_received("?C7BC"));
      break;
    case phase::prompt:
      ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
      break;
    case phase::acquisition:
      ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
      ASSERT_TRUE(run.term().wait_for([](const screen& s) { return is_data_row(s.line(kWindowTop + 2)); }))
          << run.term().last().dump();
      break;
  }
  if (c.ctrl_c)
    run.term().send_keys({"C-c"});
  else
    ASSERT_EQ(::kill(*pid, c.signo), 0);

  expect_terminal_given_back(run);
  EXPECT_EQ(run.exit_status(), 128 + c.signo);
  const auto rx = run.received();
  EXPECT_EQ(std::count(rx.begin(), rx.end(), "K00DE9A"), 0);
  EXPECT_EQ(std::count(rx.begin(), rx.end(), "HC9CC"), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal, testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systest
