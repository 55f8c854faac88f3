// Board: the PC behind pc.h. Two 8250s (COM1 on IRQ 4, COM2 on IRQ 3), the
// 8259, the vector table, the interrupt flag and the io bus, one instance per
// process: board().
//
//   inportb/outportb, getvect/setvect, disable/enable   what pc.h forwards to
//   attach_line(com, line)   the HostLine behind COM1 or COM2 (nullptr: none;
//                            a UART without a line transmits into nothing and
//                            its modem inputs read 0)
//   detach_line(com, line)   detaches only if that line is still attached
//   receive(com, bytes, n)   what a host line calls with received bytes; the
//                            main program is woken (notify_wake) once per call
//   modem_status_changed(com)  a line's CTS/DSR/RI/DCD changed
//   set_trace(fn)            sees every port access (io_bus.h)
//   interrupt_count()        handlers dispatched since the last reset()
//   reset()                  power-on state, lines detached (for tests)
//
// Interrupts. The interrupt flag is one lock (interrupt_flag.h). A handler
// runs on whichever thread holds it with IF clear, and IF comes back when it
// returns (IRET). Whatever became due is dispatched by a loop, never from
// inside a handler, at these points: the end of a port access made with IF
// set, enable(), and each delivered byte.
//
// Receive pacing. A pty hands over bursts, and the handler cannot drain RBR
// while the main program holds the interrupt flag. receive() therefore waits
// (without the lock) for DR to clear before it delivers the next byte,
// bounded by three character times at the programmed speed (3 ms while the
// speed is unknown); only when the bound runs out does the byte overrun.
// Bytes received by the thread that already holds the lock (a scripted line
// answering from inside a transmit, or fed inside disable()) cannot wait:
// they queue and go in one at a time as RBR drains, at the points above;
// while IF is clear they wait for enable() or for the program to read RBR,
// and with IF set and no handler left to drain RBR they overrun.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "host_line.h"
#include "interrupt_flag.h"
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

  // cancel (optional): once it is true (and wake_receivers() was called),
  // a wait for the interrupt flag or for RBR to drain ends and the remaining
  // bytes are dropped: a line being released never waits on the program.
  void receive(int com, const std::uint8_t* bytes, std::size_t n,
               const std::atomic<bool>* cancel = nullptr);
  void modem_status_changed(int com);
  // Wakes waiting receivers so they look at their cancel flag.
  void wake_receivers();

  std::uint8_t inportb(std::uint16_t port);
  void outportb(std::uint16_t port, std::uint8_t value);
  INTVECTOR getvect(std::uint8_t n);
  void setvect(std::uint8_t n, INTVECTOR handler);
  void disable();
  void enable();

  void set_trace(IoTrace trace);
  std::uint64_t interrupt_count() const { return interrupts_.load(); }

 private:
  // Marks a stretch (a port access, the dispatch loop) for the holder of the
  // interrupt flag, and unmarks it however the stretch ends.
  template <class T>
  class Scoped {
   public:
    Scoped(T& v, T during) : v_(v), saved_(v) { v_ = during; }
    ~Scoped() { v_ = saved_; }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

   private:
    T& v_;
    T saved_;
  };

  Uart8250& uart(int com) { return com == 2 ? com2_ : com1_; }
  std::deque<std::uint8_t>& queue(int com) { return deferred_[com == 2 ? 1 : 0]; }
  static std::chrono::nanoseconds pacing_bound(const Uart8250& u);
  [[gnu::noinline]] void service();
  [[gnu::noinline]] std::uint8_t locked_inportb(std::uint16_t port);
  [[gnu::noinline]] std::uint8_t signalling_inportb(std::uint16_t port);
  [[gnu::noinline]] void locked_outportb(std::uint16_t port, std::uint8_t value);
  [[gnu::always_inline]] void run_due();
  [[gnu::always_inline]] void dispatch_due();
  void enter_service();
  void leave_service();
  bool in_service() const;  // the dispatch loop (or a handler) runs on this thread
  void dispatch(std::uint8_t vector);
  bool deliver_deferred();
  [[gnu::noinline]] bool make_room(Uart8250& u, std::deque<std::uint8_t>& q,
                                   const std::atomic<bool>* cancel);

  InterruptFlag flag_;
  Pic8259 pic_;
  Uart8250 com1_;
  Uart8250 com2_;
  VectorTable vectors_;
  IoBus bus_;

  // All below are guarded by flag_.
  int cli_depth_ = 0;        // disable() calls not yet matched by enable()
  int access_depth_ = 0;     // inside a port access
  std::deque<std::uint8_t> deferred_[2];
  std::size_t deferred_count_ = 0;  // bytes in both queues

  std::atomic<int> waiters_{0};  // receivers waiting for DR to clear
  std::atomic<std::uint64_t> interrupts_{0};
};

// A port access is the handler's own work for every received byte: the path
// down to the chip's register is inline, and only what is rare (a contended
// flag, a waiting receiver, the dispatch loop outside a handler) is a call.
// A handler's own access needs neither the lock (its thread holds it) nor
// the dispatch loop (it runs inside it, and would do nothing). The thread
// running the dispatch loop is known by one thread-local pointer
// (detail::serving), set while the loop runs, so telling a handler's access
// from any other is one load.
namespace detail {
extern thread_local Board* serving;
}  // namespace detail

// Entered and left only from outside the loop, by the flag's holder; only
// the holder can be in the loop, so serving is this board exactly on the
// thread that runs it.
inline void Board::enter_service() { detail::serving = this; }
inline void Board::leave_service() { detail::serving = nullptr; }
inline bool Board::in_service() const { return detail::serving == this; }

[[gnu::always_inline]] inline std::uint8_t Board::inportb(std::uint16_t port) {
  if (in_service()) [[likely]] {
    // A receiver starts counting itself as waiting while it holds the flag,
    // so no wait the read has to end can begin during the access: the count
    // is looked at first, and the read itself is the last thing done.
    if (waiters_ > 0) [[unlikely]]
      return signalling_inportb(port);
    return bus_.read(port);
  }
  return locked_inportb(port);
}

[[gnu::always_inline]] inline void Board::outportb(std::uint16_t port, std::uint8_t value) {
  if (in_service()) [[likely]] {
    bus_.write(port, value);
    return;
  }
  locked_outportb(port, value);
}

// The one board, made on first use and never destroyed: a receiver thread
// may still be delivering while the process exits. Once made it is one load
// away, so a port access finds it without a call.
namespace detail {
extern std::atomic<Board*> the_board;
Board& make_board();
}  // namespace detail

inline Board& board() {
  Board* const b = detail::the_board.load(std::memory_order_acquire);
  return b ? *b : detail::make_board();
}

}  // namespace pc
