// uart8250: the 8250 serial controller as its register file.
//
//   read(offset) / write(offset, value)   the eight port offsets, with the
//                         DLAB split and every side effect of the chip
//   receive(byte)         a byte has arrived on the line (RBR, DR; overrun
//                         when DR was still set)
//   attach(line)          the HostLine behind the pins (nullptr: none)
//   modem_inputs_changed()  resample CTS/DSR/RI/DCD now (delta bits)
//   data_ready(), divisor(), irq_output()   observation without side effects
//   reset()               power-on register values
//
// The chip's interrupt output leaves through an IrqWire, gated by OUT2 as on
// the PC; the chip never knows the interrupt controller. Transmitting never
// blocks: a byte written to THR goes to the line at once, so THRE and TEMT
// stay set.
//
// IIR is no latch of its own: a read of it gives the highest source active
// now (iir()), so every change of state ends by working out the output level
// again, and the wire is driven when that level changes.
#pragma once

#include <cstdint>

#include "host_line.h"
#include "irq_wire.h"

namespace pc {

// Port offsets from the base address.
namespace reg {
inline constexpr std::uint8_t RBR = 0;  // receiver buffer (read, DLAB 0)
inline constexpr std::uint8_t THR = 0;  // transmitter holding (write, DLAB 0)
inline constexpr std::uint8_t DLL = 0;  // divisor latch low (DLAB 1)
inline constexpr std::uint8_t IER = 1;  // interrupt enable (DLAB 0)
inline constexpr std::uint8_t DLM = 1;  // divisor latch high (DLAB 1)
inline constexpr std::uint8_t IIR = 2;  // interrupt identification (read)
inline constexpr std::uint8_t LCR = 3;  // line control
inline constexpr std::uint8_t MCR = 4;  // modem control
inline constexpr std::uint8_t LSR = 5;  // line status
inline constexpr std::uint8_t MSR = 6;  // modem status
inline constexpr std::uint8_t SCR = 7;  // scratch
}  // namespace reg

namespace ier {
inline constexpr std::uint8_t ERBFI = 0x01;  // ERBFI: received data available
inline constexpr std::uint8_t ETBEI = 0x02;  // ETBEI: transmitter holding register empty
inline constexpr std::uint8_t ELSI = 0x04;   // ELSI: receiver line status
inline constexpr std::uint8_t EDSSI = 0x08;  // EDSSI: modem status
}  // namespace ier

namespace iir {
inline constexpr std::uint8_t NONE = 0x01;          // IP: no interrupt pending
inline constexpr std::uint8_t LINE_STATUS = 0x06;   // ID1|ID0: receiver line status
inline constexpr std::uint8_t RX_DATA = 0x04;       // ID1: received data available
inline constexpr std::uint8_t THRE = 0x02;          // ID0: transmitter holding register empty
inline constexpr std::uint8_t MODEM_STATUS = 0x00;  // none set: modem status
}  // namespace iir

namespace lcr {
inline constexpr std::uint8_t WLS = 0x03;    // WLS1|WLS0: word length - 5
inline constexpr std::uint8_t STB = 0x04;    // STB: two stop bits
inline constexpr std::uint8_t PEN = 0x08;    // PEN: parity enable
inline constexpr std::uint8_t EPS = 0x10;    // EPS: even parity select
inline constexpr std::uint8_t STICK = 0x20;  // stick parity
inline constexpr std::uint8_t SBRK = 0x40;   // set break
inline constexpr std::uint8_t DLAB = 0x80;   // DLAB: divisor latch access
}  // namespace lcr

namespace mcr {
inline constexpr std::uint8_t DTR = 0x01;   // DTR: data terminal ready
inline constexpr std::uint8_t RTS = 0x02;   // RTS: request to send
inline constexpr std::uint8_t OUT1 = 0x04;  // OUT1: user output 1
inline constexpr std::uint8_t OUT2 = 0x08;  // OUT2: user output 2, the PC's IRQ gate
inline constexpr std::uint8_t LOOP = 0x10;  // LOOP: diagnostic loopback
}  // namespace mcr

namespace lsr {
inline constexpr std::uint8_t DR = 0x01;    // DR: data ready
inline constexpr std::uint8_t OE = 0x02;    // OE: overrun error
inline constexpr std::uint8_t PE = 0x04;    // PE: parity error
inline constexpr std::uint8_t FE = 0x08;    // FE: framing error
inline constexpr std::uint8_t BI = 0x10;    // BI: break interrupt
inline constexpr std::uint8_t THRE = 0x20;  // THRE: transmitter holding register empty
inline constexpr std::uint8_t TEMT = 0x40;  // TEMT: transmitter empty
}  // namespace lsr

namespace msr {
inline constexpr std::uint8_t DCTS = 0x01;  // DCTS: delta clear to send
inline constexpr std::uint8_t DDSR = 0x02;  // DDSR: delta data set ready
inline constexpr std::uint8_t TERI = 0x04;  // TERI: trailing edge ring indicator
inline constexpr std::uint8_t DDCD = 0x08;  // DDCD: delta data carrier detect
inline constexpr std::uint8_t CTS = 0x10;   // CTS: clear to send
inline constexpr std::uint8_t DSR = 0x20;   // DSR: data set ready
inline constexpr std::uint8_t RI = 0x40;    // RI: ring indicator
inline constexpr std::uint8_t DCD = 0x80;   // DCD: data carrier detect
}  // namespace msr

// The PC's 1.8432 MHz crystal over the chip's 16x oversampling.
inline constexpr long uart_base_baud = 115200;

class Uart8250 {
 public:
  explicit Uart8250(IrqWire wire = {});

  void reset();
  void attach(HostLine* line);
  HostLine* line() const { return line_; }

  std::uint8_t read(std::uint8_t offset);
  void write(std::uint8_t offset, std::uint8_t value);
  void receive(std::uint8_t byte);
  void modem_inputs_changed();

  bool data_ready() const { return (LSR & lsr::DR) != 0; }
  std::uint8_t iir() const;
  std::uint16_t divisor() const { return static_cast<std::uint16_t>(DLM << 8 | DLL); }
  bool irq_output() const { return irq_out_; }
  // Speed and frame as programmed (baud 0 while the divisor is 0).
  LineSettings settings() const;

 private:
  void transmit();
  void apply_settings();
  void drive_modem_lines();
  std::uint8_t modem_inputs() const;
  void sample_modem();
  void update_irq();
  void drive_irq(bool out);

  // The register file, named as in the datasheet.
  std::uint8_t RBR = 0;
  std::uint8_t THR = 0;
  std::uint8_t IER = 0;
  std::uint8_t LCR = 0;
  std::uint8_t MCR = 0;
  std::uint8_t LSR = lsr::THRE | lsr::TEMT;
  std::uint8_t MSR = 0;
  std::uint8_t SCR = 0;
  std::uint8_t DLL = 0;
  std::uint8_t DLM = 0;

  static constexpr std::uint8_t lsr_errors = lsr::OE | lsr::PE | lsr::FE | lsr::BI;
  static constexpr std::uint8_t msr_deltas = msr::DCTS | msr::DDSR | msr::TERI | msr::DDCD;

  bool thre_pending_ = false;  // the THRE interrupt condition, latched
  bool irq_out_ = false;       // level last driven onto the wire
  IrqWire wire_;
  HostLine* line_ = nullptr;
};

}  // namespace pc
