// Things a test does at a moment of the test console's virtual clock, while
// the program runs: look at the screen, report a reopen, push a byte. Each
// runs once, at the first step of the clock at or after its time, before
// whatever on_tick did already (the fake instrument's replies, say).
#pragma once

#include <functional>

#include "test_console.h"

namespace testing_support {

class ClockEvents {
 public:
  explicit ClockEvents(console::TestConsole& con) : con_(con) {}

  // FN runs once, when the clock reaches AT_MS; set it before the run.
  void at(long at_ms, std::function<void()> fn);
  // Events set that have not run (a test checks it is 0 at its end).
  int pending() const { return set_ - run_; }

 private:
  console::TestConsole& con_;
  int set_ = 0;
  int run_ = 0;
};

}  // namespace testing_support
