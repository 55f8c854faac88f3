// How a run ends when it cannot go on as planned: a command that goes
// unanswered (--timeout, ESC), a stop that goes unanswered (a second ESC),
// standard output that fails, a service stopped by its manager (--headless),
// and floods of line ends. Each says what happened on stderr and has its
// own exit status.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "demo_run.h"
#include "layout.h"
#include "scripted_instrument.h"

namespace systest {
namespace {

InstrumentScript script(bool answer_stop, std::string after_setup, std::string after_go) {
  InstrumentScript s;
  s.answer_stop = answer_stop;
  s.after_setup = std::move(after_setup);
  s.after_go = std::move(after_go);
  return s;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Against a scripted instrument: the prompt, a key, and "G" received.
bool start_acquisition_alone(DemoRun& run, const ScriptedInstrument& instrument) {
  if (!wait_for_prompt(run.term())) return false;
  run.term().send_keys({"x"});
  return instrument.wait_received("G");
}

// Unanswered commands: the run gives up, the port is given back, and the
// line on stderr names the command.
struct UnansweredCase {
  const char* name;
  std::vector<std::string> args;
  bool press_esc;
  const char* message;
};

void PrintTo(const UnansweredCase& c, std::ostream* os) { *os << c.name; }

const UnansweredCase unanswered_cases[] = {
    {"Timeout", {"--timeout", "1"}, false, "tambrixole-demo: no answer to \"?\" after 1 s: "},
    {"EscAtContact", {}, true, "tambrixole-demo: ESC while waiting for the answer to \"?\": "},
};

class Unanswered : public testing::TestWithParam<UnansweredCase> {};

TEST_P(Unanswered, EndsWithFiveAndNamesTheCommand) {
  const auto& c = GetParam();
  DemoRun run(RunConfig().sim({"--silent", "1000"}).args(c.args).errors_to_file());
  ASSERT_TRUE(run.wait_received("?C7BC"));
  if (c.press_esc) run.term().send_keys({"Escape"});
  expect_terminal_given_back(run);
  EXPECT_EQ(run.exit_status(), 5);
  EXPECT_TRUE(run.err().starts_with(c.message)) << run.err();
  // Then what to check, ending with the device.
  const std::string first = run.err().substr(0, run.err().find('\n'));
  for (const char* part : {"switched on", "cable", "9600 baud 8N1"})
    EXPECT_NE(first.find(part), std::string::npos) << part << " in: " << first;
  EXPECT_TRUE(first.ends_with(" is its port (name another with -d PATH)")) << first;
  EXPECT_TRUE(contains(run.err(), "no serial number: 0 readings shown")) << run.err();
}

INSTANTIATE_TEST_SUITE_P(Cases, Unanswered, testing::ValuesIn(unanswered_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a keyboard ESC is the end of input, never a person giving up:
// the unattended run waits for its instrument (here until --timeout).
TEST(Unanswered, EndOfInputDoesNotCutContactShort) {
  DemoRun run(RunConfig().sim({"--silent", "2"}).input("/dev/null").output_to_file());
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0);
  EXPECT_TRUE(contains(run.out(), "HALT")) << run.out();
}

TEST(Stop, SecondEscAbandonsAStopThatGoesUnanswered) {
  ScriptedInstrument instrument(script(false, "", ""));
  DemoRun run(RunConfig().alone(instrument.port()).errors_to_file());
  ASSERT_TRUE(start_acquisition_alone(run, instrument)) << run.term().last().dump();
  run.term().send_keys({"Escape"});
  ASSERT_TRUE(instrument.wait_received("K00"));
  // The first ESC asked for the stop; it goes unanswered.
  EXPECT_FALSE(run.wait_exit(1500ms)) << "the stop was cut short without a second ESC";
  run.term().send_keys({"Escape"});
  expect_terminal_given_back(run);
  EXPECT_EQ(run.exit_status(), 6);
  EXPECT_TRUE(run.err().ends_with("stop abandoned, instrument not told to stop\n")) << run.err();
}

// A service (--headless): no key needed; SIGTERM stops the instrument in
// order and the run ends with 0.
TEST(Headless, SigtermDoesTheOrderlyStop) {
  DemoRun run(RunConfig().sim({"--rate", "20"}).args({"--headless"}).output_to_file().errors_to_file());
  ASSERT_TRUE(run.wait_received("G3823")) << run.out();
  ASSERT_TRUE(wait_until([&] { return contains(run.out(), " Hz\n"); })) << run.out();
  const auto pid = run.pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGTERM), 0);
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0) << run.err();
  const auto rx = run.received();
  ASSERT_GE(rx.size(), 2u);
  EXPECT_EQ(rx[rx.size() - 2], "K00DE9A");
  EXPECT_EQ(rx.back(), "HC9CC");
  EXPECT_TRUE(run.out().ends_with("HALT\n")) << run.out();
}

// Before acquisition nothing was started: the signal ends the run at once,
// with nothing sent to stop and 0.
TEST(Headless, SigtermBeforeAcquisitionEndsAtOnceWithZero) {
  DemoRun run(RunConfig().sim({"--silent", "1000"}).args({"--headless"}).output_to_file().errors_to_file());
  ASSERT_TRUE(run.wait_received("?C7BC"));
  ASSERT_EQ(::kill(*run.pid(), SIGTERM), 0);
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0) << run.err();
  const auto rx = run.received();
  EXPECT_EQ(std::count(rx.begin(), rx.end(), "K00DE9A"), 0);
}

// The stop of a service is bounded: an instrument that does not answer it
// does not keep the service manager waiting.
TEST(Headless, UnansweredStopIsBoundedByTheTimeout) {
  ScriptedInstrument instrument(script(false, "", data_line(3, 4.2, 1000)));
  DemoRun run(RunConfig()
                  .alone(instrument.port())
                  .args({"--headless", "--timeout", "1"})
                  .output_to_file()
                  .errors_to_file());
  ASSERT_TRUE(instrument.wait_received("G"));
  ASSERT_TRUE(wait_until([&] { return contains(run.out(), " Hz\n"); })) << run.out();
  ASSERT_EQ(::kill(*run.pid(), SIGTERM), 0);
  ASSERT_TRUE(run.wait_exit(5s));
  EXPECT_EQ(run.exit_status(), 5);
  EXPECT_TRUE(contains(run.err(), "no answer to \"K00\" within 1 s of the stop request")) << run.err();
}

// Standard output that fails: a reader that has gone ends the run as a
// signal does (141); any other error is reported at the end (3).
TEST(Output, ReaderGoneEndsTheRunWithSigpipeStatus) {
  const std::string demo = sh_quote(TAMBRIXOLE_DEMO_BINARY);
  const auto r = run_command({"bash", "-c",
                              "set -o pipefail; " + sh_quote(TAMBRIXOLE_SIM_BINARY) + " --rate 50 -- sh -c " +
                                  sh_quote(demo + " < /dev/null") + " | head -n 5 > /dev/null"});
  EXPECT_EQ(r.status, 141) << r.err;
}

TEST(Output, FullDiskIsReportedAtTheEndWithThree) {
  const std::string demo = sh_quote(TAMBRIXOLE_DEMO_BINARY);
  const auto r = run_command({TAMBRIXOLE_SIM_BINARY, "--", "sh", "-c", demo + " < /dev/null > /dev/full"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(contains(r.err, "tambrixole-demo: standard output: No space left on device")) << r.err;
}

// 65,536 line ends while the ring is full must not wrap the line count (a
// wrapped count takes every reply one line late, and "G" goes out for ever).
// At the prompt nobody reads and the ring keeps 1,023 of them; the reply
// wait takes one line per poll, so the reply to "G" comes once those are
// read, and then "G" is not sent again. (Line ends still arriving after the
// key are lines the program reads, one per poll: the key waits for the
// flood to have passed.)
TEST(LineEndFlood, AtThePromptTheReplyToGoStillComes) {
  ScriptedInstrument instrument(script(true, std::string(65536, '\r'), ""));
  DemoRun run(RunConfig().alone(instrument.port()));
  ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  ASSERT_TRUE(wait_until([&] { return instrument.setup_extra_sent() && instrument.all_taken(); }));
  run.term().send_keys({"x"});
  // Some 10 s of polls at 10 ms: a bound well above it.
  EXPECT_TRUE(run.term().wait_for([](const Screen& s) { return s.line(window_top) == "GO"; }, 40s))
      << run.term().last().dump();
  const auto count_go = [&] {
    const auto rx = instrument.received();
    return std::count(rx.begin(), rx.end(), "G");
  };
  const auto sent = count_go();
  EXPECT_FALSE(wait_until([&] { return count_go() > sent; }, 2500ms)) << "\"G\" is still being sent";
}

TEST(LineEndFlood, DuringAcquisitionTheNextRowsFollowAtOnce) {
  ScriptedInstrument instrument(script(true, "", std::string(65536, '\r')));
  DemoRun run(RunConfig().alone(instrument.port()));
  ASSERT_TRUE(start_acquisition_alone(run, instrument)) << run.term().last().dump();
  instrument.send(data_line(3, 4.25, 1234.5) + data_line(4, 77.5, 2000));
  EXPECT_TRUE(
      run.term().wait_for([](const Screen& s) { return s.contains(" 4:    77.50 K     2000.000 Hz"); }, 5s))
      << run.term().last().dump();
}

}  // namespace
}  // namespace systest
