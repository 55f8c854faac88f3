// With stdin at end of input and stdout a file the whole sequence runs on its
// own: end of input reads as a key at the prompt and as ESC after it, and the
// window's lines go to the file as plain text.
#include <gtest/gtest.h>

#include <algorithm>

#include "demo_run.h"
#include "layout.h"

namespace systest {
namespace {

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

TEST(Unattended, StdinAtEndAndStdoutToAFileRunTheWholeSequence) {
  DemoRun run(RunConfig().input("/dev/null").output_to_file());
  ASSERT_TRUE(run.wait_exit()) << "the run did not end";
  EXPECT_EQ(run.exit_status(), 0);

  const auto out = run.out();
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char c) { return c == '\n' || (c >= ' ' && c <= '~'); }))
      << "control bytes in the log:\n"
      << out;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto nl = out.find('\n'); nl != std::string::npos; start = nl + 1, nl = out.find('\n', start))
    lines.push_back(out.substr(start, nl - start));
  EXPECT_EQ(start, out.size()) << "the last line has no line end";

  // The title and the footer may come first; then the window's lines.
  const auto contact = std::find(lines.begin(), lines.end(), "Contact");
  ASSERT_NE(contact, lines.end()) << out;
  for (auto it = lines.begin(); it != contact; ++it)
    EXPECT_TRUE(trim(*it) == trim(title_row()) || trim(*it) == trim(footer_row())) << '"' << *it << '"';
  auto expected = default_setup_lines();
  expected.push_back(prompt_text);
  expected.push_back("GO");
  auto line = contact;
  for (const auto& e : expected) {
    ASSERT_NE(line, lines.end()) << "missing \"" << e << "\" in\n" << out;
    EXPECT_EQ(trim(*line), trim(e)) << out;
    ++line;
  }
  // Rows for whatever data came before the stop, then "HALT" last.
  const auto sent = expected_rows(run.frames());
  for (std::size_t i = 0; line != lines.end() && *line != "HALT"; ++line, ++i) {
    ASSERT_LT(i, sent.size()) << '"' << *line << "\" in\n" << out;
    EXPECT_EQ(*line, sent[i]);
  }
  ASSERT_NE(line, lines.end()) << "no HALT in\n" << out;
  EXPECT_EQ(line + 1, lines.end()) << out;

  auto frames = frames_up_to_setup();
  frames.insert(frames.end(), {"G3823", "K00DE9A", "HC9CC"});
  EXPECT_EQ(run.received(), frames);
}

}  // namespace
}  // namespace systest
