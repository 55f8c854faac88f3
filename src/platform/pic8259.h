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
//   acknowledge()           INTA: request -> in service; returns the vector
//   acknowledge(line)       the same for LINE, which pending() just gave
//   reset()                 power-on: nothing requested or in service, IMR B8h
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
  std::uint8_t read(std::uint8_t offset) const;
  void write(std::uint8_t offset, std::uint8_t value);
  void set_input(int line, bool level) { pins_.set(line, level); }
  IrqLatch* inputs() { return &pins_; }
  int pending() const;
  std::uint8_t acknowledge();
  std::uint8_t acknowledge(int line);

  std::uint8_t irr() const { return pins_.requests; }
  std::uint8_t isr() const { return ISR; }
  std::uint8_t imr() const { return IMR; }

 private:
  IrqLatch pins_;  // the IR pins and IRR, the interrupt request register
  std::uint8_t IMR = pic_power_on_imr;
  std::uint8_t ISR = 0;  // in-service register
  bool read_isr_ = false;

  static std::uint8_t bit(int line) { return static_cast<std::uint8_t>(1u << line); }
};

}  // namespace pc
