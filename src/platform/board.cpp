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

 private:
  bool& flag_;
};

struct Counted {
  explicit Counted(int& depth) : depth_(depth) { ++depth_; }
  ~Counted() { --depth_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  int& depth_;
};

}  // namespace

Board::Board()
    : com1_(IrqWire{com1_irq, pic_.inputs()}), com2_(IrqWire{com2_irq, pic_.inputs()}), bus_(com1_, com2_, pic_) {}

void Board::reset() {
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
  if (!valid_com(com)) return;
  uart(com).attach(line);
  service();
}

void Board::detach_line(int com, const HostLine* line) {
  if (valid_com(com) && uart(com).line() == line) uart(com).attach(nullptr);
}

// Each byte goes into the UART, and what it raised is dispatched before the
// next one: the handler has read RBR by then, unless it was kept from
// running (masked, OUT2 off) or leaves RBR alone, and then the byte after it
// overruns.
void Board::receive(int com, const std::uint8_t* bytes, std::size_t n) {
  if (n == 0 || !valid_com(com)) return;
  if (serving_ || access_depth_ > 0 || !if_ || deferred_count_ != 0) return defer(com, bytes, n);
  Uart8250& u = uart(com);
  During loop(serving_);
  dispatch_due();
  for (std::size_t i = 0; i != n; ++i) {
    u.receive(bytes[i]);
    dispatch_due();
  }
}

// No interrupt can be taken now: the bytes wait their turn.
void Board::defer(int com, const std::uint8_t* bytes, std::size_t n) {
  std::deque<std::uint8_t>& q = queue(com);
  q.insert(q.end(), bytes, bytes + n);
  deferred_count_ += n;
  service();
}

void Board::modem_status_changed(int com) {
  if (!valid_com(com)) return;
  uart(com).modem_inputs_changed();
  service();
}

// A handler's own access needs no dispatch loop after it: it runs inside
// one, which picks up whatever the access made due. An access from outside a
// handler dispatches what it made due before it returns.
std::uint8_t Board::inportb(std::uint16_t port) {
  if (serving_) return bus_.read(port);
  std::uint8_t value;
  {
    Counted access(access_depth_);
    value = bus_.read(port);
  }
  service();
  return value;
}

void Board::outportb(std::uint16_t port, std::uint8_t value) {
  if (serving_) {
    bus_.write(port, value);
    return;
  }
  {
    Counted access(access_depth_);
    bus_.write(port, value);
  }
  service();
}

void Board::disable() {
  ++cli_depth_;
  if_ = false;
}

void Board::enable() {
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
void Board::dispatch_due() {
  for (;;) {
    if (if_) {
      const int line = pic_.pending();
      if (line >= 0) {
        dispatch(pic_.acknowledge(line));
        continue;
      }
    }
    if (deferred_count_ == 0) return;
    if (!deliver_deferred()) return;
  }
}

void Board::dispatch(std::uint8_t vector) {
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

Board& board() {
  static Board* const instance = new Board;
  return *instance;
}

}  // namespace pc

// The surface of pc.h.
std::uint8_t inportb(std::uint16_t port) { return pc::board().inportb(port); }
void outportb(std::uint16_t port, std::uint8_t value) { pc::board().outportb(port, value); }
INTVECTOR getvect(std::uint8_t N) { return pc::board().getvect(N); }
void setvect(std::uint8_t N, INTVECTOR HANDLER) { pc::board().setvect(N, HANDLER); }
void disable() { pc::board().disable(); }
void enable() { pc::board().enable(); }
