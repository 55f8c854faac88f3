/*
 * Checks the interrupt controller model without a board, with the test acting as both device and
 * processor. An edge from set_input is latched in IRR, pending applies mask and priority to it,
 * acknowledge moves it to ISR and returns the vector, and an EOI ends the service. Offset 0 takes
 * commands and reads IRR or ISR, offset 1 is the mask. The last test drives IRQ 4 from a real UART
 * model.
 */
#include "pic8259.h"

#include <gtest/gtest.h>

#include "recording.h"
#include "uart8250.h"

namespace {

class Pic : public testing::Test {
 protected:
  void unmask_all() { pic_.write(1, 0x00); }
  void pulse(int line) {
    pic_.set_input(line, true);
    pic_.set_input(line, false);
  }
  pc::Pic8259 pic_;
};

TEST_F(Pic, PowerOnMaskIsB8AndImrReadsBack) {
  EXPECT_EQ(pic_.read(1), 0xB8);
  pic_.write(1, 0xEF);
  EXPECT_EQ(pic_.read(1), 0xEF);
  EXPECT_EQ(pic_.read(0), 0x00) << "IRR: nothing requested";
}

TEST_F(Pic, VectorIsEightPlusIrq) {
  unmask_all();
  for (int line = 0; line < 8; ++line) {
    pic_.set_input(line, true);
    ASSERT_EQ(pic_.pending(), line);
    EXPECT_EQ(pic_.acknowledge(), 0x08 + line);
    // Without this EOI the line would stay in service and block the next one, which has lower
    // priority.
    pic_.write(0, pc::ocw::EOI);
    pic_.set_input(line, false);
  }
}

TEST_F(Pic, MaskedRequestWaitsInIrrUntilUnmasked) {
  pic_.set_input(4, true);  // IRQ 4 is masked at power-on
  EXPECT_EQ(pic_.irr(), 0x10);
  EXPECT_EQ(pic_.pending(), -1);
  pic_.write(1, 0xB8 & ~0x10);
  EXPECT_EQ(pic_.pending(), 4);
  EXPECT_EQ(pic_.acknowledge(), 0x0C);
  EXPECT_EQ(pic_.irr(), 0x00) << "acknowledge clears the request";
  EXPECT_EQ(pic_.isr(), 0x10) << "and sets the in-service bit";
}

TEST_F(Pic, RequestsAreEdgeTriggered) {
  unmask_all();
  pic_.set_input(4, true);
  pic_.acknowledge();
  pic_.write(0, pc::ocw::EOI);
  EXPECT_EQ(pic_.pending(), -1) << "a level still high after EOI is no new request";
  pic_.set_input(4, true);
  EXPECT_EQ(pic_.pending(), -1) << "driving the same level again is no edge";
  pic_.set_input(4, false);
  pic_.set_input(4, true);
  EXPECT_EQ(pic_.pending(), 4);
}

TEST_F(Pic, RequestDroppedBeforeAcknowledgeGoesAway) {
  pic_.set_input(4, true);
  pic_.set_input(4, false);
  // Opens every line, so a request still latched would show up as pending.
  pic_.write(1, 0x00);
  EXPECT_EQ(pic_.pending(), -1);
}

// A line in service blocks itself and every lower-priority line until EOI.
TEST_F(Pic, InServiceBlocksEqualAndLowerPriority) {
  for (int in_service = 0; in_service < 8; ++in_service) {
    for (int request = 0; request < 8; ++request) {
      // A fresh chip for each pair, so no request or service carries over.
      pc::Pic8259 p;
      p.write(1, 0x00);
      p.set_input(in_service, true);
      ASSERT_EQ(p.acknowledge(), 0x08 + in_service);
      // Lowered so that the same line can raise a new edge when request equals in_service.
      p.set_input(in_service, false);
      p.set_input(request, true);
      // With IRQ 4 in service, a request on 1 gets through, while one on 4 or 6 gives -1 and waits
      // in IRR for the EOI.
      EXPECT_EQ(p.pending(), request < in_service ? request : -1)
          << "IRQ " << request << " with IRQ " << in_service << " in service";
      p.write(0, pc::ocw::EOI);
      EXPECT_EQ(p.pending(), request) << "after EOI";
    }
  }
}

TEST_F(Pic, NonSpecificEoiClearsTheHighestPriorityInService) {
  unmask_all();
  pic_.set_input(4, true);
  pic_.acknowledge();
  pic_.set_input(1, true);  // higher priority, gets through
  EXPECT_EQ(pic_.acknowledge(), 0x09);
  // Bits 4 and 1 are both in service. The first EOI clears bit 1, the higher priority, and leaves
  // 0x10.
  EXPECT_EQ(pic_.isr(), 0x12);
  pic_.write(0, pc::ocw::EOI);
  EXPECT_EQ(pic_.isr(), 0x10);
  pic_.write(0, pc::ocw::EOI);
  EXPECT_EQ(pic_.isr(), 0x00);
}

TEST_F(Pic, SpecificEoiAndIsrRead) {
  unmask_all();
  pic_.set_input(3, true);
  pic_.acknowledge();
  pic_.set_input(0, true);
  pic_.acknowledge();
  pic_.write(0, pc::ocw::READ_ISR);
  EXPECT_EQ(pic_.read(0), 0x09);
  // Names IRQ 3, so 0x09 becomes 0x01. A non-specific EOI would have cleared bit 0 instead.
  pic_.write(0, pc::ocw::SPECIFIC_EOI | 3);
  EXPECT_EQ(pic_.read(0), 0x01);
  pic_.write(0, pc::ocw::READ_IRR);
  EXPECT_EQ(pic_.read(0), 0x00);
}

TEST_F(Pic, UartWiredToIrq4) {
  pc::Uart8250 uart{pc::IrqWire{4, pic_.inputs()}};
  pic_.write(1, 0xB8 & ~0x10);
  uart.write(pc::reg::IER, pc::ier::ERBFI);
  uart.write(pc::reg::MCR, 0x0B);
  uart.receive('x');
  ASSERT_EQ(pic_.pending(), 4);
  EXPECT_EQ(pic_.acknowledge(), 0x0C);
  // Reading the byte lowers the wire; if it stayed high, y would bring no edge.
  uart.read(pc::reg::RBR);
  pic_.write(0, pc::ocw::EOI);
  uart.receive('y');
  EXPECT_EQ(pic_.pending(), 4) << "the next byte is a new edge";
}

}  // namespace
