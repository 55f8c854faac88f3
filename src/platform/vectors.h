// vectors: the 256-entry interrupt vector table.
//
//   get(n) / set(n, handler)   what getvect/setvect (INT 21h 35h/25h) reach;
//                              setting nullptr puts the default back
//   default_handler(n)         for the IRQ vectors 08h-0Fh a handler that only
//                              sends the EOI, so an unexpected interrupt does
//                              not wedge the controller; elsewhere a bare IRET
//   reset()                    every entry back to its default
//
// No entry is ever null.
#pragma once

#include <array>
#include <cstdint>

#include "pc.h"

namespace pc {

class VectorTable {
 public:
  VectorTable() { reset(); }

  void reset();
  INTVECTOR get(std::uint8_t n) const { return table_[n]; }
  void set(std::uint8_t n, INTVECTOR handler);
  static INTVECTOR default_handler(std::uint8_t n);

 private:
  std::array<INTVECTOR, 256> table_{};
};

}  // namespace pc
