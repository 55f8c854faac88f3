/*
 * Routes each port access to the chip that owns the address, passing the register as an offset
 * from the chip's base: port 3FDh reaches COM1 as offset 5. An unclaimed port reads FFh and drops
 * writes.
 */
#include "io_bus.h"

namespace pc {

namespace {
bool in_uart(std::uint16_t p, std::uint16_t base) { return p >= base && p <= base + 7; }
std::uint8_t offset(std::uint16_t p, std::uint16_t base) {
  return static_cast<std::uint8_t>(p - base);
}
}  // namespace

std::uint8_t IoBus::read(std::uint16_t p) {
  std::uint8_t value = 0xFF;
  if (in_uart(p, port::COM1))
    value = com1_.read(offset(p, port::COM1));
  else if (in_uart(p, port::COM2))
    value = com2_.read(offset(p, port::COM2));
  else if (p == port::PIC_COMMAND || p == port::PIC_DATA)
    value = pic_.read(offset(p, port::PIC_COMMAND));
  if (trace_) trace_(IoAccess{false, p, value});
  return value;
}

void IoBus::write(std::uint16_t p, std::uint8_t value) {
  // Traced before dispatch, so accesses that the write itself sets off appear after it; a read is
  // traced once its value is known.
  if (trace_) trace_(IoAccess{true, p, value});
  if (in_uart(p, port::COM1))
    com1_.write(offset(p, port::COM1), value);
  else if (in_uart(p, port::COM2))
    com2_.write(offset(p, port::COM2), value);
  else if (p == port::PIC_COMMAND || p == port::PIC_DATA)
    pic_.write(offset(p, port::PIC_COMMAND), value);
}

}  // namespace pc
