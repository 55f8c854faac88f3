// Making contact with an instrument that does not answer at first, and which
// keys count at the prompt: those typed while the program was still busy
// with the status are thrown away, one pressed once the prompt shows is not.
#include <gtest/gtest.h>

#include <algorithm>

#include "demo_run.h"
#include "layout.h"

namespace systest {
namespace {

// The instrument ignores the first two commands: the contact query goes out
// again about every two seconds, and "Contact" shows only once it is answered.
TEST(Contact, QueryRepeatedEveryTwoSecondsWhileTheInstrumentIsSilent) {
  DemoRun run(RunConfig().sim({"--silent", "2"}));
  bool contact_too_early = false;
  const auto s = run.term().wait_for([&](const Screen& s) {
    if (!s.contains("Contact")) return false;
    // The log is read after the screen: the answered query is in it.
    contact_too_early = times_received(run.frames(), "?C7BC").size() < 3;
    return true;
  });
  ASSERT_TRUE(s) << run.term().last().dump();
  EXPECT_FALSE(contact_too_early) << "\"Contact\" before the instrument answered";

  const auto frames = run.frames();
  const auto queries = times_received(frames, "?C7BC");
  ASSERT_EQ(queries.size(), 3u);
  for (std::size_t i = 1; i < queries.size(); ++i) {
    EXPECT_GE(queries[i] - queries[i - 1], 1.5) << "query " << i;
    EXPECT_LE(queries[i] - queries[i - 1], 3.0) << "query " << i;
  }
  const auto rx = received_frames(frames);
  ASSERT_GE(rx.size(), 3u);
  EXPECT_TRUE(std::all_of(rx.begin(), rx.begin() + 3, [](const auto& f) { return f == "?C7BC"; }));
  ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
}

// A key typed before the prompt is thrown away: the prompt still waits for
// one of its own. (ESC while a command goes unanswered gives up: below.)
class TypedAhead : public testing::TestWithParam<const char*> {};

TEST_P(TypedAhead, KeyBeforeThePromptIsDiscarded) {
  DemoRun run(RunConfig().sim({"--silent", "2"}));
  // The screen is up and the program is still waiting for contact.
  const auto waiting = run.term().wait_for([](const Screen& s) { return fixed_rows_intact(s); });
  ASSERT_TRUE(waiting) << run.term().last().dump();
  ASSERT_FALSE(waiting->contains("Contact")) << waiting->dump();
  run.term().send_keys({GetParam()});
  ASSERT_FALSE(run.term().capture().contains("Contact")) << "the key was not typed during the status";

  ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  // Nothing starts: the absence of "G" can only be watched for a while.
  EXPECT_FALSE(run.wait_received("G3823", 1s)) << "acquisition started on a key typed ahead";
  EXPECT_FALSE(run.exit_status()) << "the program ended on a key typed ahead";
  const auto still = run.term().capture();
  EXPECT_TRUE(shows_prompt(still)) << still.dump();

  run.term().send_keys({"y"});
  EXPECT_TRUE(run.wait_received("G3823"));
  EXPECT_TRUE(run.term().wait_for([](const Screen& s) { return s.line(window_top) == "GO"; }))
      << run.term().last().dump();
}

INSTANTIATE_TEST_SUITE_P(Keys, TypedAhead, testing::Values("x", "Enter"),
                         [](const auto& info) { return std::string(info.param); });

// Only keys typed before the prompt are thrown away: one pressed as soon as
// the prompt shows starts acquisition.
TEST(Prompt, KeyPressedAsSoonAsThePromptShowsStartsAcquisition) {
  DemoRun run;
  ASSERT_TRUE(wait_for_prompt(run.term())) << run.term().last().dump();
  run.term().send_keys({"x"});
  EXPECT_TRUE(run.wait_received("G3823")) << "the key was thrown away";
}

}  // namespace
}  // namespace systest
