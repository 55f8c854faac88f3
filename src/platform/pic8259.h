// pic8259: the PC's (master) 8259 interrupt controller, as the BIOS left it:
// edge triggered, fully nested, vectors 08h-0Fh.
//
//   read(0) / write(0, v)   port 20h: OCW2 (EOI) and OCW3 (IRR/ISR select)
//   read(1) / write(1, v)   port 21h: IMR
//   set_input(line, level)  an IRQ wire: a rising edge requests, a falling
//                           edge before acknowledge withdraws the request
//   inputs()                the IR pins as an IrqLatch, for a wire to drive
//                           directly (the same as set_input)
//   pending()               the line the CPU would be interrupted for, or -1
//   takes_alone(line)       a request on LINE now would be pending() and the
//                           only one: LINE unmasked, nothing in service, no
//                           other unmasked request
//   rise_and_take(line), lower_taken(keep)   for the board's short way
//   eoi()                   what an EOI written to 20h does
//   acknowledge()           INTA: request -> in service; returns the vector
//   acknowledge(line)       the same for LINE, which pending() just gave
//   reset()                 power-on: nothing requested or in service, IMR B8h
//
// The accesses the receive interrupt makes for every byte (the pins,
// pending, acknowledge, the EOI write) are defined here, inline.
#pragma once

#include <cstdint>

#include "irq_wire.h"

namespace pc {

namespace ocw {
inline constexpr std::uint8_t EOI = 0x20;           // EOI: non-specific end of interrupt
inline constexpr std::uint8_t SPECIFIC_EOI = 0x60;  // SL|EOI: end of interrupt for level L2-L0
inline constexpr std::uint8_t READ_IRR = 0x0A;      // OCW3 RR: next read of 20h gives IRR
inline constexpr std::uint8_t READ_ISR = 0x0B;      // OCW3 RR|RIS: next read of 20h gives ISR
}  // namespace ocw

inline constexpr std::uint8_t pic_vector_base = 0x08;   // ICW2: IRQ 0 at vector 08h
inline constexpr std::uint8_t pic_power_on_imr = 0xB8;  // IRQ 3, 4, 5, 7 masked

class Pic8259 {
 public:
  Pic8259() { reset(); }

  void reset();
  std::uint8_t read(std::uint8_t offset) {
    if (offset & 1) return IMR;
    return read_isr_ ? ISR : pins_.requests;
  }
  void write(std::uint8_t offset, std::uint8_t value);
  void set_input(int line, bool level) { pins_.set(line, level); }
  IrqLatch* inputs() { return &pins_; }
  int pending() const;
  bool takes_alone(int line) const {
    return (ISR | (pins_.requests & ~IMR) | (IMR & bit(line))) == 0;
  }
  // Under takes_alone(line): LINE rises and its request is taken at once
  // (set_input(line, true), then acknowledge()); returns the vector.
  std::uint8_t rise_and_take(int line) {
    pins_.levels |= bit(line);
    ISR |= bit(line);
    return static_cast<std::uint8_t>(pic_vector_base + line);
  }
  void eoi() { ISR &= static_cast<std::uint8_t>(ISR - 1); }  // non-specific
  // After rise_and_take(): the line falls again (set_input(line, false));
  // KEEP is every bit but the line's. No request of it is latched to withdraw.
  void lower_taken(std::uint8_t keep) { pins_.levels &= keep; }
  std::uint8_t acknowledge();
  std::uint8_t acknowledge(int line);

  std::uint8_t irr() const { return pins_.requests; }
  std::uint8_t isr() const { return ISR; }
  std::uint8_t imr() const { return IMR; }

 private:
  // ISR is kept apart from the pins: the compiler would otherwise merge the
  // short way's two one-byte updates into a wider, longer one.
  IrqLatch pins_;        // the IR pins and IRR, the interrupt request register
  std::uint8_t IMR = pic_power_on_imr;
  std::uint8_t ISR = 0;  // in-service register
  bool read_isr_ = false;

  static std::uint8_t bit(int line) { return static_cast<std::uint8_t>(1u << line); }
};

[[gnu::always_inline]] inline void Pic8259::write(std::uint8_t offset, std::uint8_t value) {
  if (offset & 1) {
    IMR = value;
    return;
  }
  if ((value & 0xE0) == ocw::EOI) {
    // Non-specific EOI: the highest-priority (lowest-numbered) line in
    // service, that is the lowest bit set.
    eoi();
  } else if ((value & 0xE0) == ocw::SPECIFIC_EOI) {
    ISR &= static_cast<std::uint8_t>(~bit(value & 7));
  } else if ((value & 0x18) == 0x08 && (value & 0x02)) {
    read_isr_ = (value & 0x01) != 0;  // OCW3 with RR set
  }
  // ICW sequences are not modelled: the BIOS has set the controller up.
}

// Fully nested: a request is blocked by a line of equal or higher priority
// (lower number) in service.
[[gnu::always_inline]] inline int Pic8259::pending() const {
  // The lowest line that is either in service or requesting unmasked decides.
  const unsigned both = ISR | (pins_.requests & ~IMR & 0xFFu);
  if (both == 0) return -1;
  const int line = __builtin_ctz(both);
  return (ISR & bit(line)) ? -1 : line;
}

[[gnu::always_inline]] inline std::uint8_t Pic8259::acknowledge(int line) {
  pins_.requests &= static_cast<std::uint8_t>(~bit(line));
  ISR |= bit(line);
  return static_cast<std::uint8_t>(pic_vector_base + line);
}

[[gnu::always_inline]] inline std::uint8_t Pic8259::acknowledge() {
  const int line = pending();
  if (line < 0) return pic_vector_base + 7;  // spurious: the controller answers IRQ 7
  return acknowledge(line);
}

}  // namespace pc
