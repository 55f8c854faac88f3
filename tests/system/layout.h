// What the program's screen must look like, and the waits and checks the
// tests share: the fixed rows, the prompt, the terminal given back at exit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "demo_run.h"
#include "tmux_session.h"

namespace systest {

inline constexpr int window_top = 3;  // the output window: rows 3..23
inline constexpr int window_bottom = 23;
inline constexpr int prompt_row = 22;  // window row 20
inline constexpr int prompt_column = 10;
inline const std::string prompt_text = "PRESS ANY KEY TO CONTINUE";

// Rows 1 and 25 as the program draws them, all 80 columns.
std::string title_row();
std::string footer_row();

// Whether rows 1, 2, 24 and 25 show the title, blanks and the footer.
bool fixed_rows_intact(const Screen& s);

// The status and setup lines of a run that passed its self-tests against the
// simulator's default instrument, channel lines included.
std::vector<std::string> default_setup_lines();

// The rows received frames of a normal run: contact, data mode, self-test, setup.
std::vector<std::string> frames_up_to_setup();

bool shows_prompt(const Screen& s);
// Waits for the prompt; the screen then.
std::optional<Screen> wait_for_prompt(TmuxSession& t);
// Waits for the prompt, presses a key and waits until acquisition has
// started (the "G" command has gone out); false if it never does.
bool start_acquisition(DemoRun& run);
// A capture that two captures in a row agree on, so that no half-drawn
// update is checked; nullopt if the screen never settles.
std::optional<Screen> settled_capture(TmuxSession& t);

// What the run left on the shell's normal screen, between the shell's lines.
struct LeftBehind {
  std::vector<std::string> before;  // the program's lines before its screen (--listen)
  std::vector<std::string> screen;  // its last screen, a line per row shown; empty: none drawn
  std::vector<std::string> after;   // the program's lines after it (the summary)
};

// Waits for the run's end and checks that the terminal was given back: the
// alternate screen left, the cursor visible, and on the normal screen the
// shell's lines with, between them, only the program's: lines on stderr
// (each starting with its name), and when it drew its screen that screen's
// last state, a line per row (25, or 24 on a 24-row pane) from the title to
// the footer. The lines after the screen (the summary) go to MESSAGES, one
// per line; all of it to LEFT.
void expect_terminal_given_back(DemoRun& run, std::string* messages = nullptr, LeftBehind* left = nullptr);

}  // namespace systest
