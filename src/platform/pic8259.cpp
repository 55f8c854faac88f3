#include "pic8259.h"

#include <bit>

namespace pc {

void Pic8259::reset() {
  pins_ = IrqLatch{};
  ISR = 0;
  IMR = pic_power_on_imr;
  read_isr_ = false;
}

std::uint8_t Pic8259::read(std::uint8_t offset) const {
  if (offset & 1) return IMR;
  return read_isr_ ? ISR : pins_.requests;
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

// Fully nested: a request is blocked by a line of equal or higher priority
// (lower number) in service.
int Pic8259::pending() const {
  // The lowest line that is either in service or requesting unmasked decides.
  const unsigned both = ISR | (pins_.requests & ~IMR & 0xFFu);
  if (both == 0) return -1;
  const int line = std::countr_zero(both);
  return (ISR & bit(line)) ? -1 : line;
}

std::uint8_t Pic8259::acknowledge(int line) {
  pins_.requests &= static_cast<std::uint8_t>(~bit(line));
  ISR |= bit(line);
  return static_cast<std::uint8_t>(pic_vector_base + line);
}

std::uint8_t Pic8259::acknowledge() {
  const int line = pending();
  if (line < 0) return pic_vector_base + 7;  // spurious: the controller answers IRQ 7
  return acknowledge(line);
}

}  // namespace pc
