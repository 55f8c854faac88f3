#include "uart8250.h"

#include <utility>

namespace pc {

Uart8250::Uart8250(IrqWire wire) : wire_(std::move(wire)) { reset(); }

void Uart8250::reset() {
  RBR = THR = IER = LCR = MCR = SCR = DLL = DLM = 0;
  LSR = lsr::THRE | lsr::TEMT;
  thre_pending_ = false;
  MSR = modem_inputs();
  update_irq();
}

void Uart8250::attach(HostLine* line) {
  line_ = line;
  // The line now sees the pins as they are; its inputs become the baseline,
  // so plugging it in is not reported as a modem status change.
  drive_modem_lines();
  if (!(LCR & lcr::DLAB)) apply_settings();
  MSR = static_cast<std::uint8_t>(modem_inputs() | (MSR & msr_deltas));
  update_irq();
}

// The highest source active, in the chip's priority order: line status,
// received data, THRE, modem status.
std::uint8_t Uart8250::iir() const {
  if ((IER & ier::ELSI) && (LSR & lsr_errors)) return iir::LINE_STATUS;
  if ((IER & ier::ERBFI) && (LSR & lsr::DR)) return iir::RX_DATA;
  if ((IER & ier::ETBEI) && thre_pending_) return iir::THRE;
  if ((IER & ier::EDSSI) && (MSR & msr_deltas)) return iir::MODEM_STATUS;
  return iir::NONE;
}

std::uint8_t Uart8250::read(std::uint8_t offset) {
  const bool dlab = (LCR & lcr::DLAB) != 0;
  std::uint8_t value = 0xFF;
  switch (offset & 7) {
    case reg::RBR:
      if (dlab) {
        value = DLL;
      } else {
        value = RBR;
        LSR &= static_cast<std::uint8_t>(~lsr::DR);  // clears the rx interrupt
      }
      break;
    case reg::IER: value = dlab ? DLM : IER; break;
    case reg::IIR:
      value = iir();
      // Reading IIR acknowledges a THRE interrupt, but only the reported one.
      if (value == iir::THRE) thre_pending_ = false;
      break;
    case reg::LCR: value = LCR; break;
    case reg::MCR: value = MCR; break;
    case reg::LSR:
      value = LSR;
      LSR &= static_cast<std::uint8_t>(~lsr_errors);  // error bits clear on read
      break;
    case reg::MSR:
      sample_modem();
      value = MSR;
      MSR &= static_cast<std::uint8_t>(~msr_deltas);  // delta bits clear on read
      break;
    case reg::SCR: value = SCR; break;
  }
  update_irq();
  return value;
}

void Uart8250::write(std::uint8_t offset, std::uint8_t value) {
  const bool dlab = (LCR & lcr::DLAB) != 0;
  switch (offset & 7) {
    case reg::THR:
      if (dlab) {
        DLL = value;
      } else {
        THR = value;
        transmit();
      }
      break;
    case reg::IER:
      if (dlab) {
        DLM = value;
      } else {
        IER = value & 0x0F;
        // Enabling ETBEI with the holding register empty raises THRE at once.
        if ((IER & ier::ETBEI) && (LSR & lsr::THRE)) thre_pending_ = true;
      }
      break;
    case reg::LCR:
      LCR = value;
      if (!(LCR & lcr::DLAB)) apply_settings();  // speed and frame take effect
      break;
    case reg::MCR:
      MCR = value & 0x1F;
      drive_modem_lines();
      sample_modem();  // loopback switches the modem inputs
      break;
    case reg::SCR: SCR = value; break;
    default:  // IIR is read-only, LSR and MSR writes are factory test
      break;
  }
  update_irq();
}

void Uart8250::receive(std::uint8_t byte) {
  if (LSR & lsr::DR) LSR |= lsr::OE;  // the unread byte is lost
  RBR = byte;
  LSR |= lsr::DR;
  update_irq();
}

void Uart8250::modem_inputs_changed() {
  sample_modem();
  update_irq();
}

LineSettings Uart8250::settings() const {
  LineSettings s;
  const std::uint16_t d = divisor();
  s.baud = d == 0 ? 0 : static_cast<int>(uart_base_baud / d);
  s.data_bits = 5 + (LCR & lcr::WLS);
  if (!(LCR & lcr::PEN))
    s.parity = 'N';
  else if (LCR & lcr::STICK)
    s.parity = (LCR & lcr::EPS) ? 'S' : 'M';
  else
    s.parity = (LCR & lcr::EPS) ? 'E' : 'O';
  s.stop_bits = (LCR & lcr::STB) ? 2 : 1;
  return s;
}

// The holding register empties the moment it is written: the THRE interrupt
// drops with the write and comes straight back, a pulse the edge-triggered
// controller sees as a new request.
void Uart8250::transmit() {
  thre_pending_ = false;
  update_irq();
  if (MCR & mcr::LOOP)
    receive(THR);
  else if (line_)
    line_->transmit(THR);
  thre_pending_ = true;
}

void Uart8250::apply_settings() {
  if (line_ && divisor() != 0) line_->apply(settings());
}

void Uart8250::drive_modem_lines() {
  if (!line_) return;
  // In loopback the chip holds its modem outputs inactive.
  const bool live = !(MCR & mcr::LOOP);
  line_->set_modem_lines(live && (MCR & mcr::DTR), live && (MCR & mcr::RTS));
}

// The upper nibble of MSR: the line's inputs, or in loopback the chip's own
// outputs (RTS->CTS, DTR->DSR, OUT1->RI, OUT2->DCD).
std::uint8_t Uart8250::modem_inputs() const {
  if (MCR & mcr::LOOP) {
    std::uint8_t v = 0;
    if (MCR & mcr::RTS) v |= msr::CTS;
    if (MCR & mcr::DTR) v |= msr::DSR;
    if (MCR & mcr::OUT1) v |= msr::RI;
    if (MCR & mcr::OUT2) v |= msr::DCD;
    return v;
  }
  if (!line_) return 0;
  const ModemStatus m = line_->modem_status();
  return static_cast<std::uint8_t>((m.cts ? msr::CTS : 0) | (m.dsr ? msr::DSR : 0) | (m.ri ? msr::RI : 0) |
                                   (m.dcd ? msr::DCD : 0));
}

void Uart8250::sample_modem() {
  const std::uint8_t now = modem_inputs();
  const std::uint8_t old = MSR & 0xF0;
  const std::uint8_t changed = now ^ old;
  std::uint8_t delta = MSR & msr_deltas;
  if (changed & msr::CTS) delta |= msr::DCTS;
  if (changed & msr::DSR) delta |= msr::DDSR;
  if (changed & msr::DCD) delta |= msr::DDCD;
  if ((old & msr::RI) && !(now & msr::RI)) delta |= msr::TERI;
  MSR = now | delta;
}

// The output level from the current state: the card's bus buffer for the
// interrupt is enabled by OUT2 (loopback holds OUT2 inactive, so no
// interrupt leaves the card then), and any enabled source drives it.
void Uart8250::update_irq() {
  const bool sources = ((IER & ier::ERBFI) && (LSR & lsr::DR)) || ((IER & ier::ELSI) && (LSR & lsr_errors)) ||
                       ((IER & ier::ETBEI) && thre_pending_) || ((IER & ier::EDSSI) && (MSR & msr_deltas));
  const bool gate = (MCR & (mcr::OUT2 | mcr::LOOP)) == mcr::OUT2;
  drive_irq(gate && sources);
}

void Uart8250::drive_irq(bool out) {
  if (out != irq_out_) {
    irq_out_ = out;
    wire_.drive(out);
  }
}

}  // namespace pc
