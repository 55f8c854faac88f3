#include "board.h"

namespace pc {

namespace {

// Sets a flag for a stretch (a port access, the dispatch loop) and clears it
// however the stretch ends.
struct During {
  explicit During(bool& flag) : flag_(flag) { flag_ = true; }
  ~During() { flag_ = false; }
  During(const During&) = delete;
  During& operator=(const During&) = delete;
  bool& flag_;
};

struct Counted {
  explicit Counted(int& depth) : depth_(depth) { ++depth_; }
  ~Counted() { --depth_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  int& depth_;
};

}  // namespace

Board::Board()
    : com1_(IrqWire{com1_irq, pic_.inputs()}),
      com2_(IrqWire{com2_irq, pic_.inputs()}),
      bus_(com1_, com2_, pic_) {}

void Board::reset() {
  close_window();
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
  if_ = cli_depth_ == 0;
}

void Board::attach_line(int com, HostLine* line) {
  close_window();
  if (!valid_com(com)) return;
  uart(com).attach(line);
  service();
}

void Board::detach_line(int com, const HostLine* line) {
  close_window();
  if (valid_com(com) && uart(com).line() == line) uart(com).attach(nullptr);
}

// Each byte goes into the UART, and what it raised is dispatched before the
// next one: the handler has read RBR by then, unless it was kept from
// running (masked, OUT2 off) or leaves RBR alone, and then the byte after it
// overruns. The receive interrupt's whole path (the UART, the 8259, the
// vector, the handler and its two port accesses) runs inline here.
//
// The usual byte finds RBR empty, its rise the one interrupt the 8259 would
// take, and nothing else due: it goes in, the controller hands over the
// vector and the handler runs, with no search for what is due; whatever the
// handler leaves due is dispatched before the next byte.
void Board::receive(int com, const std::uint8_t* bytes, std::size_t n) {
  if (n == 0 || !valid_com(com)) return;
  close_window();
  if (serving_ || access_depth_ > 0 || !if_ || deferred_count_ != 0) [[unlikely]]
    return defer(com, bytes, n);
  Uart8250& u = uart(com);
  const int line = com == 2 ? com2_irq : com1_irq;
  const int port = com == 2 ? port::COM2 : port::COM1;
  fast_uart_ = &u;
  fast_keep_ = static_cast<std::uint8_t>(~(1u << line));
  // The dispatch loop runs for the whole run, and the window is shut however
  // the run ends.
  struct Loop {
    Board& b;
    explicit Loop(Board& board) : b(board) { b.serving_ = true; }
    ~Loop() {
      b.serving_ = false;
      close_window();
    }
  } loop{*this};
  bool known = false;  // the last byte's handler left the chips as the short way found them
  for (const std::uint8_t* p = bytes; p != bytes + n; ++p) {
    if (known || steady(u, line)) [[likely]] {
      known = take_at_once(u, line, port, *p);
      continue;
    }
    dispatch_due();
    if (u.data_ready())
      u.receive(*p);  // RBR was not read: this byte overruns it
    else
      u.receive_into_empty(*p);
    dispatch_due();
  }
  if (!known) dispatch_due();  // after a clean handler nothing is due
}

// The short way is open to a byte: RBR is empty and received data alone
// drives the UART's output (so the byte raises it, and the handler's RBR read
// lowers it again), that rise is the one request the 8259 would take (its
// line unmasked, nothing in service, no other unmasked request), nothing is
// queued, and no trace watches the accesses. The board wires each UART to
// the 8259's own inputs, so the rise reaches them.
inline bool Board::steady(const Uart8250& u, int line) const {
  return u.short_way_open() && pic_.takes_alone(line) && deferred_count_ == 0 && !bus_.traced();
}

// The byte goes in and raises the line, the 8259 takes the request, and the
// handler runs, as the general path does it, with the window open: its RBR
// reads and its EOI go straight to the register. True when the handler made
// no other access, read RBR and sent its EOI: the chips are then as steady()
// found them, the next byte needs no look at them, and the window stays open
// for it; otherwise the window is shut.
inline bool Board::take_at_once(Uart8250& u, int line, int port, std::uint8_t byte) {
  u.rise(byte);
  const std::uint8_t vector = pic_.rise_and_take(line);
  fast_eoi_ = false;
  detail::window_port = port;
  dispatch(vector);
  if (detail::window_port == port && fast_eoi_ && !u.data_ready()) [[likely]]
    return true;
  close_window();
  return false;
}

// No interrupt can be taken now: the bytes wait their turn.
void Board::defer(int com, const std::uint8_t* bytes, std::size_t n) {
  std::deque<std::uint8_t>& q = queue(com);
  q.insert(q.end(), bytes, bytes + n);
  deferred_count_ += n;
  service();
}

void Board::modem_status_changed(int com) {
  close_window();
  if (!valid_com(com)) return;
  uart(com).modem_inputs_changed();
  service();
}

// A port access from outside a handler: what it made due is dispatched
// before it returns.
std::uint8_t Board::outside_inportb(std::uint16_t port) {
  std::uint8_t value;
  {
    Counted access(access_depth_);
    value = bus_.read(port);
  }
  service();
  return value;
}

void Board::outside_outportb(std::uint16_t port, std::uint8_t value) {
  {
    Counted access(access_depth_);
    bus_.write(port, value);
  }
  service();
}

void Board::disable() {
  close_window();
  ++cli_depth_;
  if_ = false;
}

void Board::enable() {
  close_window();
  if (cli_depth_ > 0) --cli_depth_;
  if (cli_depth_ == 0) {
    if_ = true;
    service();
  }
}

// The dispatch loop. Inside a port access or a handler it does nothing: the
// loop further out picks up what became due.
void Board::service() {
  if (serving_ || access_depth_ > 0) return;
  During loop(serving_);
  dispatch_due();
}

// Interrupts first, then the next queued byte once RBR has room, until
// neither moves.
inline void Board::dispatch_due() {
  for (;;) {
    if (if_) [[likely]] {
      const int line = pic_.pending();
      if (line >= 0) {
        dispatch(pic_.acknowledge(line));
        continue;
      }
    }
    if (deferred_count_ == 0) [[likely]]
      return;
    if (!deliver_deferred()) return;
  }
}

inline void Board::dispatch(std::uint8_t vector) {
  ++interrupts_;
  const INTVECTOR handler = vectors_.get(vector);
  struct Iret {
    bool& flag;
    ~Iret() { flag = true; }
  } iret{if_};
  if_ = false;  // the CPU clears IF on the way in
  handler();
}

bool Board::deliver_deferred() {
  for (int com = 1; com <= 2; ++com) {
    std::deque<std::uint8_t>& q = queue(com);
    if (q.empty()) continue;
    Uart8250& u = uart(com);
    // With IF clear the byte waits for enable() or an RBR read; with IF set
    // and nothing left to dispatch, no handler will drain RBR: it overruns.
    if (u.data_ready() && !if_) continue;
    u.receive(q.front());
    q.pop_front();
    --deferred_count_;
    return true;
  }
  return false;
}

namespace detail {

Board* the_board = nullptr;
int window_port = -1;

Board& make_board() {
  static Board* const instance = [] {
    Board* b = new Board;
    the_board = b;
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
[[gnu::noinline]] std::uint8_t board_inportb(std::uint16_t port) {
  pc::Board* const b = pc::detail::the_board;
  if (b == nullptr) [[unlikely]]
    return first_inportb(port);
  return b->inportb(port);
}
[[gnu::noinline]] void board_outportb(std::uint16_t port, std::uint8_t value) {
  pc::Board* const b = pc::detail::the_board;
  if (b == nullptr) [[unlikely]]
    return first_outportb(port, value);
  b->outportb(port, value);
}
}  // namespace

// A handler's own RBR read and EOI inside the window come first (board.h);
// the window is only ever open on a board that exists.
std::uint8_t inportb(std::uint16_t port) {
  if (port == pc::detail::window_port) [[likely]]
    return pc::detail::the_board->window_rbr();
  return board_inportb(port);
}
void outportb(std::uint16_t port, std::uint8_t value) {
  if (port == pc::port::PIC_COMMAND && pc::detail::window_port >= 0 && (value & 0xE0) == pc::ocw::EOI)
      [[likely]]
    return pc::detail::the_board->window_eoi();
  board_outportb(port, value);
}
INTVECTOR getvect(std::uint8_t N) { return pc::board().getvect(N); }
void setvect(std::uint8_t N, INTVECTOR HANDLER) { pc::board().setvect(N, HANDLER); }
void disable() { pc::board().disable(); }
void enable() { pc::board().enable(); }
