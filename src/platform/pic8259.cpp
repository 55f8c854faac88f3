#include "pic8259.h"

namespace pc {

namespace {
std::uint8_t bit(int line) { return static_cast<std::uint8_t>(1u << line); }
}  // namespace

void Pic8259::reset() {
  IRR = ISR = 0;
  IMR = pic_power_on_imr;
  inputs_ = 0;
  read_isr_ = false;
}

std::uint8_t Pic8259::read(std::uint8_t offset) {
  if (offset & 1) return IMR;
  return read_isr_ ? ISR : IRR;
}

void Pic8259::write(std::uint8_t offset, std::uint8_t value) {
  if (offset & 1) {
    IMR = value;
    return;
  }
  if ((value & 0xE0) == ocw::EOI) {
    // Non-specific EOI: the highest-priority (lowest-numbered) line in
    // service, that is the lowest bit set.
    ISR &= static_cast<std::uint8_t>(ISR - 1);
  } else if ((value & 0xE0) == ocw::SPECIFIC_EOI) {
    ISR &= static_cast<std::uint8_t>(~bit(value & 7));
  } else if ((value & 0x18) == 0x08 && (value & 0x02)) {
    read_isr_ = (value & 0x01) != 0;  // OCW3 with RR set
  }
  // ICW sequences are not modelled: the BIOS has set the controller up.
}

// The 8259 latches a rising edge; the pin has to stay high until the CPU
// acknowledges, or the request goes away again.
void Pic8259::set_input(int line, bool level) {
  if (line < 0 || line > 7) return;
  const bool was = (inputs_ & bit(line)) != 0;
  if (level && !was) IRR |= bit(line);
  if (!level) IRR &= static_cast<std::uint8_t>(~bit(line));
  if (level)
    inputs_ |= bit(line);
  else
    inputs_ &= static_cast<std::uint8_t>(~bit(line));
}

// Fully nested: a request is blocked by a line of equal or higher priority
// (lower number) in service.
int Pic8259::pending() const {
  // The lowest line that is either in service or requesting unmasked decides.
  const unsigned both = ISR | (IRR & ~IMR & 0xFFu);
  if (both == 0) return -1;
  const int line = __builtin_ctz(both);
  return (ISR & bit(line)) ? -1 : line;
}

std::uint8_t Pic8259::acknowledge() {
  const int line = pending();
  if (line < 0) return pic_vector_base + 7;  // spurious: the controller answers IRQ 7
  IRR &= static_cast<std::uint8_t>(~bit(line));
  ISR |= bit(line);
  return static_cast<std::uint8_t>(pic_vector_base + line);
}

}  // namespace pc
