// After the key: the window is cleared, "GO" is written, and every data line
// from the instrument becomes one row, formatted to the character; the rows
// scroll inside the window while the title and footer rows stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "demo_run.h"
#include "layout.h"

namespace systest {
namespace {

// Channel 2 unlabelled and channel 8 labelled: the instrument streams the
// labelled channels only, and the rows must show exactly those.
const std::vector<std::string> label_options = {"--label", "2=", "--label", "8=PUMP"};
const std::set<int> labelled_channels = {1, 3, 4, 5, 6, 8};

std::vector<std::string> with_labels(std::vector<std::string> args) {
  args.insert(args.end(), label_options.begin(), label_options.end());
  return args;
}

int data_rows_sent(const DemoRun& run) { return static_cast<int>(expected_rows(run.frames()).size()); }

TEST(Acquisition, WindowClearedThenGoThenOneRowPerDataLine) {
  DemoRun run(RunConfig().sim(with_labels({"--rate", "4"})));
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  ASSERT_TRUE(run.term().wait_for([](const Screen& s) { return is_data_row(s.line(window_top + 2)); }))
      << run.term().last().dump();

  const auto s = settled_capture(run.term());
  ASSERT_TRUE(s);
  const auto sent = expected_rows(run.frames());  // read after the screen: it holds all shown
  EXPECT_TRUE(fixed_rows_intact(*s)) << s->dump();
  EXPECT_EQ(s->line(window_top), "GO") << s->dump();
  int y = window_top + 1;
  for (std::size_t i = 0; y <= window_bottom && is_data_row(s->line(y)); ++y, ++i) {
    ASSERT_LT(i, sent.size()) << s->dump();
    EXPECT_EQ(s->line(y), sent[i]) << "row " << y << "\n" << s->dump();
  }
  EXPECT_GE(y, window_top + 3) << s->dump();
  for (; y <= window_bottom; ++y) EXPECT_EQ(s->line(y), "") << "row " << y << "\n" << s->dump();
  const auto rx = run.received();
  ASSERT_FALSE(rx.empty());
  EXPECT_EQ(rx.back(), "G3823");
}

TEST(Acquisition, RowsScrollInsideTheWindowUnderFixedRows) {
  DemoRun run(RunConfig().sim(with_labels({"--rate", "50"})));
  const auto before = wait_for_prompt(run.term());
  ASSERT_TRUE(before) << run.term().last().dump();
  ASSERT_TRUE(fixed_rows_intact(*before)) << before->dump();
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();

  // Every capture while the rows go by, until far more than a window's worth
  // of rows have scrolled through and "GO" has left the top.
  int captures = 0;
  std::optional<Screen> broken;
  const auto scrolled = run.term().wait_for([&](const Screen& s) {
    ++captures;
    if (!broken && !fixed_rows_intact(s)) broken = s;
    return data_rows_sent(run) > 2 * (window_bottom - window_top + 1) && is_data_row(s.line(window_top));
  });
  ASSERT_TRUE(scrolled) << run.term().last().dump();
  EXPECT_FALSE(broken) << "a fixed row changed:\n" << broken->dump();
  EXPECT_GT(captures, 1);

  const auto s = settled_capture(run.term());
  ASSERT_TRUE(s);
  const auto sent = expected_rows(run.frames());
  EXPECT_TRUE(fixed_rows_intact(*s)) << s->dump();
  std::vector<std::string> shown;
  for (int y = window_top; y < window_bottom; ++y) shown.push_back(s->line(y));
  // The cursor waits on the last window row; a row is written there whole.
  if (!s->line(window_bottom).empty()) shown.push_back(s->line(window_bottom));
  std::set<int> channels;
  for (const auto& row : shown) {
    EXPECT_TRUE(is_data_row(row)) << '"' << row << "\"\n" << s->dump();
    channels.insert(row_channel(row));
  }
  EXPECT_EQ(channels, labelled_channels) << s->dump();
  // The window shows the latest data lines, in order, none lost or doubled.
  EXPECT_NE(std::search(sent.begin(), sent.end(), shown.begin(), shown.end()), sent.end()) << s->dump();
}

}  // namespace
}  // namespace systest
