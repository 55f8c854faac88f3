// io bus: the PC's I/O address space as far as this program uses it.
//
//   3F8h-3FFh   COM1 (8250)        2F8h-2FFh   COM2 (8250)
//   20h         8259 command       21h         8259 IMR
//   anything else reads FFh and ignores writes (nothing answers)
//
//   read(port) / write(port, value)   dispatch by address
//   set_trace(fn)   fn sees every access, a read with the value returned
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "pic8259.h"
#include "uart8250.h"

namespace pc {

namespace port {
inline constexpr std::uint16_t com1 = 0x3F8;        // COM1 base, IRQ 4
inline constexpr std::uint16_t com2 = 0x2F8;        // COM2 base, IRQ 3
inline constexpr std::uint16_t pic_command = 0x20;  // 8259 OCW2/OCW3
inline constexpr std::uint16_t pic_data = 0x21;     // 8259 IMR
}  // namespace port

struct IoAccess {
  bool write = false;
  std::uint16_t port = 0;
  std::uint8_t value = 0;
  bool operator==(const IoAccess&) const = default;
};

using IoTrace = std::function<void(const IoAccess&)>;

class IoBus {
 public:
  IoBus(Uart8250& com1, Uart8250& com2, Pic8259& pic) : com1_(com1), com2_(com2), pic_(pic) {}

  std::uint8_t read(std::uint16_t port) {
    const std::uint8_t value = dispatch_read(port);
    if (trace_) trace_(IoAccess{false, port, value});
    return value;
  }
  void write(std::uint16_t port, std::uint8_t value) {
    if (trace_) trace_(IoAccess{true, port, value});
    dispatch_write(port, value);
  }
  void set_trace(IoTrace trace) { trace_ = std::move(trace); }

 private:
  std::uint8_t dispatch_read(std::uint16_t port) {
    if (in_uart(port, port::com1)) return com1_.read(offset(port, port::com1));
    if (in_uart(port, port::com2)) return com2_.read(offset(port, port::com2));
    if (port == port::pic_command || port == port::pic_data) return pic_.read(offset(port, port::pic_command));
    return 0xFF;
  }
  void dispatch_write(std::uint16_t port, std::uint8_t value) {
    if (in_uart(port, port::com1))
      com1_.write(offset(port, port::com1), value);
    else if (in_uart(port, port::com2))
      com2_.write(offset(port, port::com2), value);
    else if (port == port::pic_command || port == port::pic_data)
      pic_.write(offset(port, port::pic_command), value);
  }
  static bool in_uart(std::uint16_t p, std::uint16_t base) { return (p & ~7u) == base; }
  static std::uint8_t offset(std::uint16_t p, std::uint16_t base) { return static_cast<std::uint8_t>(p - base); }

  Uart8250& com1_;
  Uart8250& com2_;
  Pic8259& pic_;
  IoTrace trace_;
};

}  // namespace pc
