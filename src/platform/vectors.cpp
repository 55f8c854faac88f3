/*
 * Fills and changes a table of 256 interrupt handlers, putting a default wherever none is given.
 */
#include "vectors.h"

#include "pic8259.h"

namespace pc {

namespace {
constexpr std::uint16_t pic_command_port = 0x20;

void unexpected_irq() { outportb(pic_command_port, ocw::EOI); }
void iret() {}
}  // namespace

void VectorTable::reset() {
  for (int n = 0; n < 256; ++n)
    table_[static_cast<std::size_t>(n)] = default_handler(static_cast<std::uint8_t>(n));
}

void VectorTable::set(std::uint8_t n, INTVECTOR handler) { table_[n] = handler ? handler : default_handler(n); }

INTVECTOR VectorTable::default_handler(std::uint8_t n) {
  // With a pic_vector_base of 8, vectors 8 to 15 get the EOI handler.
  return (n >= pic_vector_base && n < pic_vector_base + 8) ? unexpected_irq : iret;
}

}  // namespace pc
