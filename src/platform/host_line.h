// The host side of a serial port: what sits behind a UART's pins.
//
//   transmit(byte)          a byte the UART has shifted out
//   apply(settings)         speed and frame programmed into the UART
//   set_modem_lines(d, r)   the UART's DTR and RTS outputs
//   modem_status()          the CTS, DSR, RI and DCD inputs
//
// Received bytes travel the other way, through board().receive(com, ...).
// The UART calls these from the program's thread (from the main program or
// from a handler), so an implementation must not wait long.
//
// A line with a device of its own is served at the program's wait points
// (wait_point.h), and says there what it waits for:
//   wait_request()   its descriptor and the poll events it wants (fd -1:
//                    nothing to poll now; events 0: only a hang-up, while it
//                    leaves what the device has in the kernel), and a time
//                    it wants to be served at without an event (looking for
//                    a device that has gone), if any
//   serve(revents)   after the wait: what the poll saw on its descriptor (0
//                    when only its time came); reads what the device has and
//                    hands it to board().receive(). Returns what happened
//                    (waited::line, waited::back: wait_point.h).
// A line without a device (the scripted line of the tests) keeps the
// defaults: it feeds the board itself.
#pragma once

#include <chrono>
#include <cstdint>

#include "wait_point.h"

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

struct WaitRequest {
  int fd = -1;
  short events = 0;
  bool timed = false;
  std::chrono::steady_clock::time_point at{};
};

class HostLine {
 public:
  virtual ~HostLine() = default;
  virtual void transmit(std::uint8_t byte) = 0;
  virtual void apply(const LineSettings& settings) = 0;
  virtual void set_modem_lines(bool dtr, bool rts) = 0;
  virtual ModemStatus modem_status() = 0;

  virtual WaitRequest wait_request() { return {}; }
  virtual unsigned serve(short revents) {
    (void)revents;
    return 0;
  }
};

}  // namespace pc
