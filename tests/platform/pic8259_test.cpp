/*
 * Exercises the interrupt controller model through its two ports and its eight input lines. A
 * rising edge on a line is latched in IRR, pending() names the best unmasked line or -1,
 * acknowledge() moves that request to the in-service register and returns its vector, and an EOI
 * written to port 0 releases it. The power-on mask B8 blocks IRQ 3, 4, 5 and 7, so tests that use
 * those lines write port 1 first. The last test puts a real UART on IRQ 4 to check that both chips
 * agree on edges.
 */
#include "pic8259.h"

#include <gtest/gtest.h>

#include "recording.h"
#include "uart8250.h"

namespace {

class Pic : public testing::Test {
 protected:
  void unmask_all() { pic.write(1, 0x00); }
  void pulse(int line) {
    pic.set_input(line, true);
    pic.set_input(line, false);
  }
  pc::Pic8259 pic;
};

TEST_F(Pic, PowerOnMaskIsB8AndImrReadsBack) {
  EXPECT_EQ(pic.read(1), 0xB8);
  pic.write(1, 0xEF);
  EXPECT_EQ(pic.read(1), 0xEF);
  EXPECT_EQ(pic.read(0), 0x00) << "IRR: nothing requested";
}

TEST_F(Pic, VectorIsEightPlusIrq) {
  unmask_all();
  for (int line = 0; line < 8; ++line) {
    pic.set_input(line, true);
    ASSERT_EQ(pic.pending(), line);
    EXPECT_EQ(pic.acknowledge(), 0x08 + line);
    pic.write(0, pc::ocw::EOI);
    pic.set_input(line, false);
  }
}

TEST_F(Pic, MaskedRequestWaitsInIrrUntilUnmasked) {
  pic.set_input(4, true);  // IRQ 4 is masked at power-on
  EXPECT_EQ(pic.irr(), 0x10);
  EXPECT_EQ(pic.pending(), -1);
  pic.write(1, 0xB8 & ~0x10);
  EXPECT_EQ(pic.pending(), 4);
  EXPECT_EQ(pic.acknowledge(), 0x0C);
  EXPECT_EQ(pic.irr(), 0x00) << "acknowledge clears the request";
  EXPECT_EQ(pic.isr(), 0x10) << "and sets the in-service bit";
}

TEST_F(Pic, RequestsAreEdgeTriggered) {
  unmask_all();
  pic.set_input(4, true);
  pic.acknowledge();
  pic.write(0, pc::ocw::EOI);
  EXPECT_EQ(pic.pending(), -1) << "a level still high after EOI is no new request";
  pic.set_input(4, true);
  EXPECT_EQ(pic.pending(), -1) << "driving the same level again is no edge";
  pic.set_input(4, false);
  pic.set_input(4, true);
  EXPECT_EQ(pic.pending(), 4);
}

TEST_F(Pic, RequestDroppedBeforeAcknowledgeGoesAway) {
  pic.set_input(4, true);
  pic.set_input(4, false);
  pic.write(1, 0x00);
  EXPECT_EQ(pic.pending(), -1);
}

// A line in service blocks itself and every lower-priority line until EOI.
TEST_F(Pic, InServiceBlocksEqualAndLowerPriority) {
  for (int in_service = 0; in_service < 8; ++in_service) {
    for (int request = 0; request < 8; ++request) {
      pc::Pic8259 p;
      p.write(1, 0x00);
      p.set_input(in_service, true);
      ASSERT_EQ(p.acknowledge(), 0x08 + in_service);
      // The line has to drop first: when request equals in_service, raising it again is a new edge
      // only from a low level.
      p.set_input(in_service, false);
      p.set_input(request, true);
      EXPECT_EQ(p.pending(), request < in_service ? request : -1)
          << "IRQ " << request << " with IRQ " << in_service << " in service";
      p.write(0, pc::ocw::EOI);
      EXPECT_EQ(p.pending(), request) << "after EOI";
    }
  }
}

TEST_F(Pic, NonSpecificEoiClearsTheHighestPriorityInService) {
  unmask_all();
  pic.set_input(4, true);
  pic.acknowledge();
  pic.set_input(1, true);  // higher priority, gets through
  EXPECT_EQ(pic.acknowledge(), 0x09);
  EXPECT_EQ(pic.isr(), 0x12);
  pic.write(0, pc::ocw::EOI);
  EXPECT_EQ(pic.isr(), 0x10);
  pic.write(0, pc::ocw::EOI);
  EXPECT_EQ(pic.isr(), 0x00);
}

TEST_F(Pic, SpecificEoiAndIsrRead) {
  unmask_all();
  pic.set_input(3, true);
  pic.acknowledge();
  pic.set_input(0, true);
  pic.acknowledge();
  pic.write(0, pc::ocw::READ_ISR);
  EXPECT_EQ(pic.read(0), 0x09);
  // A non-specific EOI would release IRQ 0 here, the higher priority. Naming level 3 turns 09 into
  // 01, and port 0 still reads ISR because the EOI leaves the selection alone.
  pic.write(0, pc::ocw::SPECIFIC_EOI | 3);
  EXPECT_EQ(pic.read(0), 0x01);
  pic.write(0, pc::ocw::READ_IRR);
  EXPECT_EQ(pic.read(0), 0x00);
}

TEST_F(Pic, UartWiredToIrq4) {
  pc::Uart8250 uart{pc::IrqWire{4, pic.inputs()}};
  pic.write(1, 0xB8 & ~0x10);
  uart.write(pc::reg::IER, pc::ier::ERBFI);
  uart.write(pc::reg::MCR, 0x0B);
  uart.receive('x');
  ASSERT_EQ(pic.pending(), 4);
  EXPECT_EQ(pic.acknowledge(), 0x0C);
  // Reading RBR lets the UART drop its output. If the wire stayed high, 'y' would bring no edge
  // and the controller would see no second request.
  uart.read(pc::reg::RBR);
  pic.write(0, pc::ocw::EOI);
  uart.receive('y');
  EXPECT_EQ(pic.pending(), 4) << "the next byte is a new edge";
}

}  // namespace
