/*
 * Restores power-on state; pin levels clear too, so a line driven high again requests anew.
 */
#include "pic8259.h"

namespace pc {

void Pic8259::reset() {
  pins_ = IrqLatch{};
  ISR = 0;
  IMR = pic_power_on_imr;
  read_isr_ = false;
}

}  // namespace pc
