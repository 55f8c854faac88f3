#include "pic8259.h"

namespace pc {

void Pic8259::reset() {
  IRR = ISR = 0;
  IMR = pic_power_on_imr;
  inputs_ = 0;
  read_isr_ = false;
}

}  // namespace pc
