// IRQ wire: one interrupt request line from a chip to the interrupt
// controller. The chip drives a level; whoever wired it decides where the
// level goes (the board: an 8259 input; a test: a recording).
//
//   IrqWire{line, sink, context}   drive(level) calls sink(context, line,
//                         level); a wire without a sink goes nowhere.
//
// A plain function and its context rather than a std::function: a wire is
// driven twice for every received byte, and the call stays one indirect jump.
#pragma once

namespace pc {

struct IrqWire {
  using Sink = void (*)(void* context, int line, bool level);

  int line = -1;
  Sink sink = nullptr;
  void* context = nullptr;

  void drive(bool level) const {
    if (sink) sink(context, line, level);
  }
};

}  // namespace pc
