/*
 * Gives a test a freshly reset board with its scripted line on port 1, and closes the port before
 * detaching the line.
 */
#include "com1.h"

#include "board.h"
#include "ser.h"

namespace testing_support {

Com1::Com1(pc::ScriptedLine& line, bool open) {
  pc::board().reset();
  pc::board().attach_line(1, &line);
  if (open) OPENSER(1);
}

Com1::~Com1() {
  CLOSESER(1);
  pc::board().attach_line(1, nullptr);
}

std::string trimmed_row(const console::TestConsole& con, int y) {
  std::string r = con.row(y);
  // On an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  r.erase(r.find_last_not_of(' ') + 1);
  return r;
}

}  // namespace testing_support
