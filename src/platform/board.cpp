#include "board.h"

#include <algorithm>
#include <mutex>

#include "events.h"

namespace pc {

namespace {

// Bytes delivered under one hold of the interrupt flag: about 0.1 ms of
// handler work, so the program's own critical sections never wait longer.
constexpr std::size_t max_run = 256;

bool valid_com(int com) { return com == 1 || com == 2; }

}  // namespace

Board::Board()
    : com1_(IrqWire{com1_irq, pic_.inputs()}),
      com2_(IrqWire{com2_irq, pic_.inputs()}),
      bus_(com1_, com2_, pic_) {}

void Board::reset() {
  std::lock_guard guard(flag_);
  com1_.attach(nullptr);
  com2_.attach(nullptr);
  com1_.reset();
  com2_.reset();
  pic_.reset();
  vectors_.reset();
  deferred_[0].clear();
  deferred_[1].clear();
  deferred_count_ = 0;
  bus_.set_trace({});
  interrupts_ = 0;
  flag_.set_enabled(cli_depth_ == 0);
  flag_.signal_drained();
}

void Board::attach_line(int com, HostLine* line) {
  if (!valid_com(com)) return;
  std::lock_guard guard(flag_);
  uart(com).attach(line);
  service();
}

void Board::detach_line(int com, const HostLine* line) {
  if (!valid_com(com)) return;
  std::lock_guard guard(flag_);
  if (uart(com).line() == line) uart(com).attach(nullptr);
}

std::chrono::nanoseconds Board::pacing_bound(const Uart8250& u) {
  const long long d = u.divisor();
  if (d == 0) return std::chrono::milliseconds(3);
  // Three characters of ten bits (start, eight data, stop) at 115200 / d.
  return std::chrono::nanoseconds(3 * 10 * d * 1'000'000'000LL / uart_base_baud);
}

void Board::receive(int com, const std::uint8_t* bytes, std::size_t n,
                    const std::atomic<bool>* cancel) {
  if (n == 0 || !valid_com(com)) return;
  Uart8250& u = uart(com);
  std::deque<std::uint8_t>& q = queue(com);
  if (flag_.held_by_this_thread()) {
    std::lock_guard guard(flag_);
    q.insert(q.end(), bytes, bytes + n);
    deferred_count_ += n;
    service();
    notify_received();
    return;
  }
  // The flag is taken once for a run of bytes: while the handler drains RBR
  // as each byte raises its interrupt, the next one goes in at once. Only a
  // byte that finds RBR still full waits (letting go of the flag), and the
  // flag is handed back now and then so the program is never kept out long.
  // The receiver runs the dispatch loop for the whole run (it holds the flag
  // and makes no port access of its own), so each byte only dispatches.
  std::size_t i = 0;
  while (i < n) {
    if (!flag_.lock_unless(cancel)) break;
    enter_service();
    bool held = true;
    const std::size_t end = std::min(n, i + max_run);
    for (; i < end; ++i) {
      if (u.data_ready() || deferred_count_ != 0) [[unlikely]] {
        held = make_room(u, q, cancel);
        if (!held) break;  // cancelled: the flag is not ours and the rest is dropped
        u.receive(bytes[i]);  // overruns when the bound ran out
      } else {
        u.receive_into_empty(bytes[i]);
      }
      dispatch_due();
    }
    if (!held) break;
    leave_service();
    flag_.unlock();
  }
  notify_received();
}

// RBR is still full (or older bytes still queued): waits, without the flag,
// for the handler to drain it, bounded by the pacing; when the bound runs out
// whatever is still queued goes in ahead, overrunning. Called inside the
// receiver's dispatch loop, which it leaves while it waits. False when
// cancelled (the flag and the loop are then not held).
bool Board::make_room(Uart8250& u, std::deque<std::uint8_t>& q, const std::atomic<bool>* cancel) {
  const auto deadline = InterruptFlag::clock::now() + pacing_bound(u);
  while ((u.data_ready() || !q.empty()) && InterruptFlag::clock::now() < deadline) {
    const std::uint64_t seen = flag_.drained();
    ++waiters_;
    leave_service();
    const bool held = flag_.wait_drained(seen, deadline, cancel);
    --waiters_;
    if (!held) return false;
    enter_service();
  }
  while (!q.empty()) {
    u.receive(q.front());
    q.pop_front();
    --deferred_count_;
  }
  return true;
}

void Board::modem_status_changed(int com) {
  if (!valid_com(com)) return;
  std::lock_guard guard(flag_);
  uart(com).modem_inputs_changed();
  service();
}

void Board::wake_receivers() { flag_.wake(); }

// A port access from outside a handler: the flag is taken (or waited for),
// and what the access made due is dispatched before it returns.
std::uint8_t Board::locked_inportb(std::uint16_t port) {
  std::lock_guard guard(flag_);
  std::uint8_t value;
  {
    Scoped access(access_depth_, access_depth_ + 1);
    value = bus_.read(port);
  }
  if (waiters_ > 0) flag_.signal_drained();  // RBR may have been read
  service();
  return value;
}

// A handler's read while a receiver waits for RBR to drain.
std::uint8_t Board::signalling_inportb(std::uint16_t port) {
  const std::uint8_t value = bus_.read(port);
  flag_.signal_drained();
  return value;
}

void Board::locked_outportb(std::uint16_t port, std::uint8_t value) {
  std::lock_guard guard(flag_);
  {
    Scoped access(access_depth_, access_depth_ + 1);
    bus_.write(port, value);
  }
  service();
}

INTVECTOR Board::getvect(std::uint8_t n) {
  std::lock_guard guard(flag_);
  return vectors_.get(n);
}

void Board::setvect(std::uint8_t n, INTVECTOR handler) {
  std::lock_guard guard(flag_);
  vectors_.set(n, handler);
}

void Board::disable() {
  flag_.lock();  // held until the matching enable()
  ++cli_depth_;
  flag_.set_enabled(false);
}

void Board::enable() {
  flag_.lock();
  if (cli_depth_ > 0) {
    --cli_depth_;
    flag_.unlock();  // the hold taken by the matching disable()
  }
  if (cli_depth_ == 0) {
    flag_.set_enabled(true);
    service();
  }
  flag_.unlock();
  // The program has left a critical section (a line read): a throttled
  // receiver looks at its budget again.
  notify_taken();
}

void Board::set_trace(IoTrace trace) {
  std::lock_guard guard(flag_);
  bus_.set_trace(std::move(trace));
}

// The dispatch loop, run by the holder of the interrupt flag: interrupts
// first, then the next queued byte once RBR has room, until neither moves.
// Inside a port access or a handler it does nothing; the loop further out
// picks up what became due.
void Board::service() { run_due(); }

// service() itself, inlined where a byte has just gone in.
inline void Board::run_due() {
  if (in_service() || access_depth_ > 0) return;
  enter_service();
  struct Leave {
    Board& b;
    ~Leave() { b.leave_service(); }
  } leave{*this};
  dispatch_due();
}

// The loop's body, for a thread that is in the loop already.
inline void Board::dispatch_due() {
  for (;;) {
    if (flag_.enabled() && pic_.pending() >= 0) {
      dispatch(pic_.acknowledge());
      continue;
    }
    if (deferred_count_ == 0) break;
    if (!deliver_deferred()) break;
  }
}

void Board::dispatch(std::uint8_t vector) {
  ++interrupts_;
  const INTVECTOR handler = vectors_.get(vector);
  struct Iret {
    InterruptFlag& flag;
    ~Iret() { flag.set_enabled(true); }
  } iret{flag_};
  flag_.set_enabled(false);  // the CPU clears IF on the way in
  handler();
}

bool Board::deliver_deferred() {
  for (int com = 1; com <= 2; ++com) {
    std::deque<std::uint8_t>& q = queue(com);
    if (q.empty()) continue;
    Uart8250& u = uart(com);
    // With IF clear the byte waits for enable() or an RBR read; with IF set
    // and nothing left to dispatch, no handler will drain RBR: it overruns.
    if (u.data_ready() && !flag_.enabled()) continue;
    u.receive(q.front());
    q.pop_front();
    --deferred_count_;
    return true;
  }
  return false;
}

namespace detail {

std::atomic<Board*> the_board{nullptr};
thread_local Board* serving = nullptr;

Board& make_board() {
  static Board* const instance = [] {
    Board* b = new Board;
    the_board.store(b, std::memory_order_release);
    return b;
  }();
  return *instance;
}

}  // namespace detail

}  // namespace pc

// The surface of pc.h. A port access is the handler's own work for every
// received byte, so the whole path down to the chip's register is inlined.
// The board is made by the first use of all (a cold call of its own, so the
// accesses after it carry nothing of it).
namespace {
[[gnu::noinline, gnu::cold]] std::uint8_t first_inportb(std::uint16_t port) {
  return pc::detail::make_board().inportb(port);
}
[[gnu::noinline, gnu::cold]] void first_outportb(std::uint16_t port, std::uint8_t value) {
  pc::detail::make_board().outportb(port, value);
}
}  // namespace

std::uint8_t inportb(std::uint16_t port) {
  if (pc::Board* const b = pc::detail::serving) [[likely]]
    return b->inportb(port);  // a handler's own access
  pc::Board* const b = pc::detail::the_board.load(std::memory_order_acquire);
  if (b == nullptr) [[unlikely]]
    return first_inportb(port);
  return b->inportb(port);
}
void outportb(std::uint16_t port, std::uint8_t value) {
  if (pc::Board* const b = pc::detail::serving) [[likely]]
    return b->outportb(port, value);
  pc::Board* const b = pc::detail::the_board.load(std::memory_order_acquire);
  if (b == nullptr) [[unlikely]]
    return first_outportb(port, value);
  b->outportb(port, value);
}
INTVECTOR getvect(std::uint8_t N) { return pc::board().getvect(N); }
void setvect(std::uint8_t N, INTVECTOR HANDLER) { pc::board().setvect(N, HANDLER); }
void disable() { pc::board().disable(); }
void enable() { pc::board().enable(); }
