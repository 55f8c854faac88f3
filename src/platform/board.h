// Board: the PC behind pc.h. Two 8250s (COM1 on IRQ 4, COM2 on IRQ 3), the
// 8259, the vector table, the interrupt flag and the io bus, one instance per
// process: board().
//
//   inportb/outportb, getvect/setvect, disable/enable   what pc.h forwards to
//   attach_line(com, line)   the HostLine behind COM1 or COM2 (nullptr: none;
//                            a UART without a line transmits into nothing and
//                            its modem inputs read 0)
//   detach_line(com, line)   detaches only if that line is still attached
//   line(com)                the line attached there, or nullptr
//   receive(com, bytes, n)   every byte received from a line comes in here,
//                            on its way into the UART (a line device through
//                            the wait point, a scripted line through feed())
//   modem_status_changed(com)  a line's CTS/DSR/RI/DCD changed
//   set_trace(fn)            sees every port access (io_bus.h)
//   interrupt_count()        handlers dispatched since the last reset()
//   reset()                  power-on state, lines detached (for tests)
//
// One thread. The board, its lines and the program run on the program's own
// thread: what a line's device has is read at the program's wait points
// (wait_point.h) and handed to receive() there, as a CPU takes an interrupt
// between two instructions. The interrupt flag is therefore a flag, not a
// lock, and nothing here is shared with another thread.
//
// Wiring. Each UART's interrupt output drives an IRQ wire into the 8259's
// inputs; the UART never knows the controller. A rising level latches a
// request, the controller hands over the vector when asked, and the handler
// behind that vector runs. Every byte takes that one path.
//
// Interrupts. A handler runs with IF clear, and IF comes back when it
// returns (IRET). Whatever became due is dispatched by a loop, never from
// inside a handler or a port access, at these points: each received byte,
// the end of a port access made from outside a handler, and enable().
//
// Received bytes. receive() puts each byte into the UART and dispatches what
// it raised before the next byte goes in, so a handler that reads RBR takes
// every byte. A byte that finds RBR still full (the interrupt masked, OUT2
// off, a handler that leaves RBR alone) overruns it, as on a real line.
// Bytes that come while no interrupt can be taken (inside disable(), inside
// a port access or a handler: a scripted line answering from inside a
// transmit) queue, and go in one at a time as RBR drains, at the points
// above; while IF is clear they wait for enable() or for the program to read
// RBR, and with IF set and no handler left to drain RBR they overrun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "host_line.h"
#include "io_bus.h"
#include "pc.h"
#include "pic8259.h"
#include "uart8250.h"
#include "vectors.h"

namespace pc {

inline constexpr int com1_irq = 4;  // IRQ 4: COM1, vector 0Ch
inline constexpr int com2_irq = 3;  // IRQ 3: COM2, vector 0Bh

class Board {
 public:
  Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  void reset();
  void attach_line(int com, HostLine* line);
  void detach_line(int com, const HostLine* line);
  HostLine* line(int com) { return valid_com(com) ? uart(com).line() : nullptr; }

  void receive(int com, const std::uint8_t* bytes, std::size_t n);
  void modem_status_changed(int com);

  std::uint8_t inportb(std::uint16_t port);
  void outportb(std::uint16_t port, std::uint8_t value);
  INTVECTOR getvect(std::uint8_t n) { return vectors_.get(n); }
  void setvect(std::uint8_t n, INTVECTOR handler) { vectors_.set(n, handler); }
  void disable();
  void enable();

  void set_trace(IoTrace trace) { bus_.set_trace(std::move(trace)); }
  std::uint64_t interrupt_count() const { return interrupts_; }

 private:
  static bool valid_com(int com) { return com == 1 || com == 2; }
  Uart8250& uart(int com) { return com == 2 ? com2_ : com1_; }
  std::deque<std::uint8_t>& queue(int com) { return deferred_[com == 2 ? 1 : 0]; }
  void defer(int com, const std::uint8_t* bytes, std::size_t n);
  void service();
  void dispatch_due();
  void dispatch(std::uint8_t vector);
  bool deliver_deferred();

  Pic8259 pic_;
  Uart8250 com1_;
  Uart8250 com2_;
  VectorTable vectors_;
  IoBus bus_;

  bool if_ = true;        // the CPU's interrupt flag
  int cli_depth_ = 0;     // disable() calls not yet matched by enable()
  bool serving_ = false;  // the dispatch loop runs: a handler's access needs no loop
  int access_depth_ = 0;  // inside a port access from outside a handler
  std::deque<std::uint8_t> deferred_[2];
  std::size_t deferred_count_ = 0;  // bytes in both queues
  std::uint64_t interrupts_ = 0;
};

// The one board, made on first use and never destroyed.
Board& board();

}  // namespace pc
