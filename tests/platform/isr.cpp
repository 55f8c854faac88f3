/*
 * Supplies the serial interrupt handlers and helpers that the platform tests share. Both handlers
 * run one drain loop, which records bytes, overruns, calls and nesting depth in a single static
 * log that tests read and clear. The timed helpers wait through pc::wait_point(), so the board can
 * be served meanwhile.
 */
#include "isr.h"

#include "wait_point.h"

namespace pc_test {

namespace {

void drain(std::uint16_t base) {
  IsrLog& log = isr_log();
  ++log.calls;
  if (++log.depth > log.max_depth) log.max_depth = log.depth;
  if (log.during) log.during();
  // LSR is read before RBR on each pass, because reading LSR clears the overrun bit and it must be
  // counted then.
  for (;;) {
    const std::uint8_t lsr = inportb(base + 5);
    if (lsr & 0x02) ++log.overruns;
    if (!(lsr & 0x01)) break;
    log.received.push_back(static_cast<char>(inportb(base)));
  }
  --log.depth;
  outportb(0x20, 0x20);
}

}  // namespace

IsrLog& isr_log() {
  static IsrLog log;
  return log;
}

void com1_isr() { drain(0x3F8); }
void com2_isr() { drain(0x2F8); }

void open_com1(std::uint16_t divisor) {
  setvect(0x0C, com1_isr);
  outportb(0x3FB, 0x80);
  outportb(0x3F8, static_cast<std::uint8_t>(divisor & 0xFF));
  outportb(0x3F9, static_cast<std::uint8_t>(divisor >> 8));
  outportb(0x3FB, 0x03);
  outportb(0x3F9, 0x01);
  outportb(0x3FC, 0x0B);
  // Unmasks IRQ 4 last, once vector, divisor, IER and OUT2 are set; the other mask bits keep their
  // values.
  outportb(0x21, inportb(0x21) & ~0x10);
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pc::wait_point(nullptr, 0, 1);
  }
  return true;
}

int serve_for(std::chrono::milliseconds period) {
  const auto deadline = std::chrono::steady_clock::now() + period;
  int waits = 0;
  for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pc::wait_point(nullptr, 0, static_cast<int>(left.count()));
    ++waits;
  }
  return waits;
}

std::string received_so_far() {
  // Keeps the handler from appending to the string while it is copied.
  disable();
  std::string s = isr_log().received;
  enable();
  return s;
}

}  // namespace pc_test
