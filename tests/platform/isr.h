// A receive handler as the program's serial driver would write it, with
// what it saw kept for the tests to look at. The state is touched by the
// handler (holding the interrupt flag) and by tests under disable()/enable()
// or after the feeding thread has been joined.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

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

// Evaluates cond until it holds or about five seconds have passed.
bool wait_until(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::seconds(5));

// received, read under the interrupt flag.
std::string received_so_far();

}  // namespace pc_test
