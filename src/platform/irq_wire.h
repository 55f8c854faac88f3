// IRQ wire: one interrupt request line from a chip to the interrupt
// controller. The chip drives a level; whoever wired it decides where the
// level goes (the board: an 8259 input; a test: a recording).
//
//   IrqLatch                the inputs of an edge-triggered controller: a
//                           rising edge on a line sets its request bit, a
//                           falling edge before the request is taken
//                           withdraws it
//   IrqWire{line, latch}    drive(level) sets that line of the latch
//   IrqWire{line, sink, context}   drive(level) calls sink(context, line,
//                           level)
//   a wire with neither goes nowhere
#pragma once

#include <cstdint>

namespace pc {

struct IrqLatch {
  std::uint8_t requests = 0;  // latched requests, one bit per line (IRR)
  std::uint8_t levels = 0;    // the level on each line

  void set(int line, bool level) {
    if (line < 0 || line > 7) return;
    const std::uint8_t b = bit(line);
    if (level) {
      if (!(levels & b)) requests |= b;
      levels |= b;
    } else {
      requests &= static_cast<std::uint8_t>(~b);
      levels &= static_cast<std::uint8_t>(~b);
    }
  }
  static std::uint8_t bit(int line) { return static_cast<std::uint8_t>(1u << line); }
};

struct IrqWire {
  using Sink = void (*)(void* context, int line, bool level);

  IrqWire() = default;
  // A line the latch does not have (outside 0..7) goes nowhere.
  IrqWire(int line, IrqLatch* latch) : line(line), latch(line >= 0 && line <= 7 ? latch : nullptr) {}
  IrqWire(int line, Sink sink, void* context) : line(line), sink(sink), context(context) {}

  int line = -1;
  IrqLatch* latch = nullptr;
  Sink sink = nullptr;
  void* context = nullptr;

  void drive(bool level) const {
    if (latch)
      latch->set(line, level);
    else if (sink)
      sink(context, line, level);
  }
};

}  // namespace pc
