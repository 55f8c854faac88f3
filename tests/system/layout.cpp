#include "layout.h"

#include <gtest/gtest.h>

namespace systest {

namespace {

// For an all-blank string find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
// string is erased.
std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string placed(std::initializer_list<std::pair<int, std::string>> texts) {
  std::string row(pane_columns, ' ');
  for (const auto& [column, text] : texts) row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  return row;
}

}  // namespace

std::string title_row() { return placed({{1, "VARKENSTOLDE"}, {34, "DEMO PROGRAM"}, {68, "TAMBRIXOLE"}}); }

std::string footer_row() { return placed({{1, "USE COM1:"}, {25, "PRESS <ESC> TO QUIT"}}); }

bool fixed_rows_intact(const Screen& s) {
  const std::string blank(pane_columns, ' ');
  return s.row(1) == title_row() && s.row(2) == blank && s.row(24) == blank && s.row(25) == footer_row();
}

std::vector<std::string> default_setup_lines() {
  return {"Contact",
          "Data Mode",
          "ROM is GOOD!",
          "RAM is GOOD!",
          "DATA is GOOD!",
          "Serial Number   : TX-04127",
          "Unit Name       : LAB-2",
          "Max Temperature : 400.00",
          R"( 1:  "INLET   ")",
          R"( 2:  "OUTLET  ")",
          R"( 3:  "COLDHEAD")",
          R"( 4:  "SHIELD  ")",
          R"( 5:  "SAMPLE  ")",
          R"( 6:  "MAGNET  ")"};
}

std::vector<std::string> frames_up_to_setup() { return {"?C7BC", "\\x1BDD7C9", "XDBFD", "D0840"}; }

bool shows_prompt(const Screen& s) {
  return s.cells(prompt_row, prompt_column, prompt_column + static_cast<int>(prompt_text.size()) - 1) ==
         prompt_text;
}

std::optional<Screen> wait_for_prompt(TmuxSession& t) { return t.wait_for(shows_prompt); }

bool start_acquisition(DemoRun& run) {
  if (!wait_for_prompt(run.term())) return false;
  run.term().send_keys({"x"});
  return run.wait_received("G3823");
}

std::optional<Screen> settled_capture(TmuxSession& t) {
  std::optional<Screen> settled;
  wait_until([&] {
    auto first = t.capture();
    auto second = t.capture();  // right after: the same unless the screen was being drawn
    if (first.rows != second.rows) return false;
    settled = std::move(second);
    return true;
  });
  return settled;
}

void expect_terminal_given_back(DemoRun& run, std::string* messages, LeftBehind* left) {
  ASSERT_TRUE(run.wait_exit()) << "the program did not end\n" << run.term().last().dump();
  std::vector<std::string> lines;
  const auto shell_after = [&] {
    return !(lines = run.term().history()).empty() && lines.back() == shell_after_mark;
  };
  ASSERT_TRUE(wait_until(shell_after)) << run.term().last().dump();
  std::string all;
  for (const auto& l : lines) all += "|" + l + "\n";
  ASSERT_EQ(lines.front(), shell_before_mark) << all;
  LeftBehind found;
  const auto program_line = [](const std::string& l) { return l.starts_with("tambrixole-demo: "); };
  const std::string title = trimmed(title_row());
  std::size_t i = 1;
  const std::size_t end = lines.size() - 1;
  for (; i < end && lines[i] != title; ++i) {
    if (!program_line(lines[i])) break;
    found.before.push_back(lines[i]);
  }
  if (i < end && lines[i] == title) {
    const std::size_t rows = run.term().rows() == default_rows - 1 ? default_rows - 1 : default_rows;
    ASSERT_LE(i + rows, end) << all;
    found.screen.assign(lines.begin() + static_cast<std::ptrdiff_t>(i),
                        lines.begin() + static_cast<std::ptrdiff_t>(i + rows));
    EXPECT_EQ(found.screen.back(), trimmed(footer_row())) << all;
    i += rows;
  }
  for (; i < end; ++i) {
    EXPECT_TRUE(program_line(lines[i])) << "line " << i << " is not the program's\n" << all;
    found.after.push_back(lines[i]);
  }
  EXPECT_EQ(run.term().display("#{alternate_on}"), "0");
  EXPECT_EQ(run.term().display("#{cursor_flag}"), "1");
  if (messages) {
    messages->clear();
    for (const auto& l : found.after) *messages += l + "\n";
  }
  if (left) *left = std::move(found);
}

}  // namespace systest
