// A receive handler as the program's serial driver would write it, with
// what it saw kept for the tests to look at. Everything runs on the test's
// thread: a tty line's bytes reach the handler at the wait points the test
// goes through (wait_until, serve_for).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "pc.h"

namespace pc_test {

struct IsrLog {
  std::string received;
  int overruns = 0;  // LSR reads that showed OE
  int calls = 0;
  int depth = 0;
  int max_depth = 0;
  std::function<void()> during;  // extra work inside the handler, once per call
};

IsrLog& isr_log();

// Vector 0Ch / 0Bh: drain RBR while DR, then EOI.
void com1_isr();
void com2_isr();

// Programs COM1 as the serial driver does: vector, 9600 8N1 (unless another
// divisor is given), IER 01, DTR|RTS|OUT2, IMR bit 4 cleared.
void open_com1(std::uint16_t divisor = 12);

// Evaluates cond until it holds or about five seconds have passed, in
// between sleeping at the program's wait point (pc::wait_point), which
// serves the attached lines.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Sleeps at the wait point for about FOR (the lines served meanwhile);
// returns how many waits that took.
int serve_for(std::chrono::milliseconds period);

// received, read with interrupts held off.
std::string received_so_far();

}  // namespace pc_test
