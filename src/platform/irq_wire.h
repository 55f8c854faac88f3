// IRQ wire: one interrupt request line from a chip to the interrupt
// controller. The chip drives a level; whoever wired it decides where the
// level goes (the board: an 8259 input; a test: a recording).
//
//   IrqWire{line, sink}   drive(level) calls sink(line, level); a wire
//                         without a sink goes nowhere.
#pragma once

#include <functional>

namespace pc {

struct IrqWire {
  int line = -1;
  std::function<void(int line, bool level)> sink;

  void drive(bool level) const {
    if (sink) sink(line, level);
  }
};

}  // namespace pc
