// The host side of a serial port: what sits behind a UART's pins.
//
//   transmit(byte)          a byte the UART has shifted out
//   apply(settings)         speed and frame programmed into the UART
//   set_modem_lines(d, r)   the UART's DTR and RTS outputs
//   modem_status()          the CTS, DSR, RI and DCD inputs
//
// Received bytes travel the other way, through board().receive(com, ...).
// The UART calls these with the interrupt flag held (from the main program
// or from a handler), so an implementation must not wait long.
#pragma once

#include <cstdint>

namespace pc {

struct LineSettings {
  int baud = 0;
  int data_bits = 8;  // 5..8
  char parity = 'N';  // 'N', 'E', 'O', 'M' (mark) or 'S' (space)
  int stop_bits = 1;  // 1 or 2
  bool operator==(const LineSettings&) const = default;
};

struct ModemStatus {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
  bool operator==(const ModemStatus&) const = default;
};

class HostLine {
 public:
  virtual ~HostLine() = default;
  virtual void transmit(std::uint8_t byte) = 0;
  virtual void apply(const LineSettings& settings) = 0;
  virtual void set_modem_lines(bool dtr, bool rts) = 0;
  virtual ModemStatus modem_status() = 0;
};

}  // namespace pc
