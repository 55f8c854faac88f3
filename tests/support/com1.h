// Test fixtures around the scripted line: a fresh board with the line on
// COM1, optionally opened by OPENSER, and given back at the end.
#pragma once

#include <string>

#include "scripted_line.h"
#include "test_console.h"

namespace testing_support {

class Com1 {
 public:
  // Resets the board and attaches LINE to COM1; OPENSER(1) when OPEN.
  explicit Com1(pc::ScriptedLine& line, bool open = true);
  // CLOSESER(1) (nothing when closed) and detaches the line.
  ~Com1();
  Com1(const Com1&) = delete;
  Com1& operator=(const Com1&) = delete;
};

// Screen row Y of CON with its trailing blanks removed.
std::string trimmed_row(const console::TestConsole& con, int y);

}  // namespace testing_support
