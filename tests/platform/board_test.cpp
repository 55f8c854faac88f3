/*
 * Exercises the emulated board the way a program sees it, through port reads and writes and
 * interrupt vectors, with a scripted line playing the device on COM1. A byte fed to the line
 * enters the UART, whose request passes the interrupt controller to vector 0x0C, and the handler's
 * findings land in isr_log() or g_seen. For a handler to run, its vector, IER, OUT2 in MCR and the
 * mask at port 0x21 must all be set up; open_com1 does this in one call. The board and the log
 * outlive a test, so the fixture resets them.
 */
#include "board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "isr.h"
#include "scripted_line.h"

namespace {

using pc::IoAccess;
using pc_test::isr_log;
using pc_test::open_com1;

// RBR and THR share a port: a read takes the received byte, a write transmits. While LCR bit 7 is
// set, 0x3F8 and 0x3F9 are the divisor latch instead.
constexpr std::uint16_t RBR = 0x3F8, THR = 0x3F8, IER = 0x3F9, LCR = 0x3FB, MCR = 0x3FC, LSR = 0x3FD, MSR = 0x3FE,
                        SCR = 0x3FF;

class BoardTest : public testing::Test {
 protected:
  // Reset detaches lines, so attach_line has to come after it.
  void SetUp() override {
    pc::board().reset();
    isr_log() = {};
    pc::board().attach_line(1, &line_);
  }
  // Takes line_ off the board while line_ still exists.
  void TearDown() override { pc::board().reset(); }

  void trace() {
    pc::board().set_trace([this](const IoAccess& a) { accesses_.push_back(a); });
  }
  // Reads the controller's in-service bits, then selects IRR again so that later plain reads of
  // port 0x20 mean what they did before. With a trace on, these accesses are recorded too.
  std::uint8_t in_service() {
    outportb(0x20, pc::ocw::READ_ISR);
    const std::uint8_t isr = inportb(0x20);
    outportb(0x20, pc::ocw::READ_IRR);
    return isr;
  }

  pc::ScriptedLine line_{1};
  std::vector<IoAccess> accesses_;  // what the trace saw
};

// --- io bus ---------------------------------------------------------------

TEST_F(BoardTest, UnknownPortsReadFFAndIgnoreWrites) {
  outportb(SCR, 0x11);
  outportb(0x2FF, 0x22);
  // Several of these sit right beside a decoded range: 0x1F and 0x22 around the controller, 0x2F7
  // and 0x300 around COM2, 0x3F7 and 0x400 around COM1.
  const std::uint16_t ports[] = {0x0000, 0x001F, 0x0022, 0x0040, 0x02F7, 0x0300, 0x03F7, 0x0400, 0x0378, 0xFFFF};
  for (std::uint16_t p : ports) {
    outportb(p, 0x55);
    EXPECT_EQ(inportb(p), 0xFF) << std::hex << p;
  }
  // The scratch registers and the mask still hold their values, so none of the 0x55 writes landed
  // on a chip.
  EXPECT_EQ(inportb(SCR), 0x11);
  EXPECT_EQ(inportb(0x2FF), 0x22);
  EXPECT_EQ(inportb(0x21), 0xB8);
}

TEST_F(BoardTest, EachPortRangeReachesItsOwnChip) {
  outportb(SCR, 0x5A);
  outportb(0x2FF, 0xA5);
  outportb(0x21, 0xEF);
  EXPECT_EQ(inportb(SCR), 0x5A);
  EXPECT_EQ(inportb(0x2FF), 0xA5);
  EXPECT_EQ(inportb(0x21), 0xEF);
  EXPECT_EQ(inportb(0x3FD), 0x60);
  EXPECT_EQ(inportb(0x2FA), 0x01) << "COM2 IIR";
}

TEST_F(BoardTest, TraceRecordsEveryAccessWithTheValueRead) {
  trace();
  outportb(SCR, 0x5A);
  inportb(SCR);
  inportb(0x123);
  outportb(0x21, 0xEF);
  // Each entry is write flag, port, value. The port without a chip is recorded as well, with the
  // 0xFF it read.
  const std::vector<IoAccess> expected = {
      {true, SCR, 0x5A}, {false, SCR, 0x5A}, {false, 0x123, 0xFF}, {true, 0x21, 0xEF}};
  EXPECT_EQ(accesses_, expected);
}

// --- vectors --------------------------------------------------------------

void marker_handler() {}

TEST_F(BoardTest, VectorsStartAtDefaultsAndSetvectRoundTrips) {
  std::vector<INTVECTOR> defaults;
  for (int n = 0; n < 256; ++n) {
    defaults.push_back(getvect(static_cast<std::uint8_t>(n)));
    ASSERT_NE(defaults.back(), nullptr) << n;
  }
  setvect(0x0C, marker_handler);
  EXPECT_EQ(getvect(0x0C), marker_handler);
  EXPECT_EQ(getvect(0x0B), defaults[0x0B]);
  setvect(0x0C, nullptr);
  EXPECT_EQ(getvect(0x0C), defaults[0x0C]) << "null puts the default back";
  // One vector that an IRQ uses and one that none does, so reset has to restore more than the IRQ
  // vectors.
  setvect(0x0C, marker_handler);
  setvect(0x21, marker_handler);
  pc::board().reset();
  EXPECT_EQ(getvect(0x0C), defaults[0x0C]);
  EXPECT_EQ(getvect(0x21), defaults[0x21]);
}

TEST_F(BoardTest, UnexpectedIrqIsAcknowledgedByTheDefaultHandler) {
  open_com1();
  setvect(0x0C, nullptr);
  line_.feed("a");
  EXPECT_EQ(pc::board().interrupt_count(), 1u);
  EXPECT_EQ(in_service(), 0x00) << "the default handler sent the EOI";
  // The default handler leaves the byte in RBR. This read drops the UART's request, so that b can
  // raise a new edge; without it the count would stay at 1.
  EXPECT_EQ(inportb(RBR), 'a');
  line_.feed("b");
  EXPECT_EQ(pc::board().interrupt_count(), 2u) << "the controller is not wedged";
}

// --- interrupts -----------------------------------------------------------

TEST_F(BoardTest, HandlerAt0CReceivesTheBytesReadsRbrAndSendsEoi) {
  open_com1();
  line_.feed("hi!");
  EXPECT_EQ(isr_log().received, "hi!");
  EXPECT_EQ(isr_log().overruns, 0);
  EXPECT_EQ(pc::board().interrupt_count(), 3u);
  EXPECT_EQ(in_service(), 0x00);
  EXPECT_EQ(inportb(LSR), 0x60);
}

TEST_F(BoardTest, Com2InterruptsOnIrq3) {
  pc::ScriptedLine line2{2};
  pc::board().attach_line(2, &line2);
  setvect(0x0B, pc_test::com2_isr);
  outportb(0x2F9, 0x01);
  outportb(0x2FC, 0x08);
  // Gives 0xB0: bit 3 is clear and opens IRQ 3, while bit 4 stays set and keeps COM1 masked.
  outportb(0x21, 0xB8 & ~0x08);
  line2.feed("2");
  line_.feed("1");  // COM1 still masked
  EXPECT_EQ(isr_log().received, "2");
  EXPECT_EQ(inportb(LSR) & 0x01, 0x01);
}

TEST_F(BoardTest, DisableHoldsTheHandlerOffUntilEnable) {
  open_com1();
  disable();
  line_.feed("AB");
  EXPECT_EQ(isr_log().calls, 0);
  EXPECT_EQ(inportb(LSR) & 0x03, 0x01) << "A is in RBR, B waits for it to drain";
  // The held interrupt runs now. Once the handler has read A, B can move into RBR, which is why
  // nothing is overrun.
  enable();
  EXPECT_EQ(isr_log().received, "AB");
  EXPECT_EQ(isr_log().overruns, 0);
}

TEST_F(BoardTest, NestedDisableEnablesOnlyAtTheOutermostEnable) {
  open_com1();
  disable();
  disable();
  line_.feed("x");
  enable();
  EXPECT_EQ(isr_log().calls, 0);
  enable();
  EXPECT_EQ(isr_log().received, "x");
}

// OPENSER sets OUT2 last; a byte that came in before must be handled right
// after that OUT, before the program's next access.
TEST_F(BoardTest, Out2WithDataWaitingRunsTheHandlerRightAfterTheOut) {
  setvect(0x0C, pc_test::com1_isr);
  outportb(IER, 0x01);
  outportb(0x21, 0xB8 & ~0x10);
  line_.feed("x");
  EXPECT_EQ(isr_log().calls, 0) << "OUT2 is off";
  trace();
  outportb(MCR, 0x0B);
  EXPECT_EQ(isr_log().received, "x");
  // The handler sees LSR 0x61, transmitter empty plus data ready, takes the byte, sees 0x60 and
  // leaves its loop, then sends the EOI.
  const std::vector<IoAccess> expected = {
      {true, MCR, 0x0B}, {false, LSR, 0x61}, {false, RBR, 'x'}, {false, LSR, 0x60}, {true, 0x20, 0x20}};
  EXPECT_EQ(accesses_, expected);
}

TEST_F(BoardTest, UnmaskingARequestDispatchesIt) {
  setvect(0x0C, pc_test::com1_isr);
  outportb(IER, 0x01);
  outportb(MCR, 0x0B);
  line_.feed("m");
  EXPECT_EQ(isr_log().calls, 0) << "IRQ 4 masked";
  outportb(0x21, 0xB8 & ~0x10);
  EXPECT_EQ(isr_log().received, "m");
}

TEST_F(BoardTest, ReplyFedFromTransmitArrivesAfterTheOutWithoutOverrun) {
  open_com1();
  // The reply is fed while the OUT of the carriage return is still in progress, yet its first byte
  // may reach the handler only after that OUT.
  line_.on_transmit = [this](std::uint8_t b) {
    if (b == '\r') line_.feed("R0006E30\r\n");
  };
  trace();
  outportb(THR, '?');
  outportb(THR, '\r');
  EXPECT_EQ(line_.sent(), "?\r");
  EXPECT_EQ(isr_log().received, "R0006E30\r\n");
  EXPECT_EQ(isr_log().overruns, 0);
  ASSERT_GE(accesses_.size(), 3u);
  EXPECT_EQ(accesses_[1], (IoAccess{true, THR, '\r'}));
  EXPECT_EQ(accesses_[2], (IoAccess{false, LSR, 0x61})) << "the handler follows the OUT";
}

TEST_F(BoardTest, HandlersNeverNestEvenWhenTheyFeedMoreBytes) {
  open_com1();
  static pc::ScriptedLine* feeding = nullptr;
  feeding = &line_;
  isr_log().during = [] {
    // Only the first call feeds; otherwise each byte would bring two more and the test would not
    // end. The bytes 2 and 3 wait until the running handler is done, so the depth stays 1.
    if (isr_log().calls == 1) feeding->feed("23");
  };
  line_.feed("1");
  EXPECT_EQ(isr_log().received, "123");
  EXPECT_EQ(isr_log().max_depth, 1);
  EXPECT_EQ(isr_log().overruns, 0);
  isr_log().during = nullptr;
}

TEST_F(BoardTest, ModemStatusChangeRaisesItsInterrupt) {
  // A vector holds a plain function pointer, so the lambda cannot capture and reports through a
  // static.
  static std::uint8_t seen_msr = 0;
  seen_msr = 0;
  setvect(0x0C, [] {
    seen_msr = inportb(0x3FE);
    outportb(0x20, 0x20);
  });
  outportb(IER, 0x08);
  outportb(MCR, 0x08);
  outportb(0x21, 0xB8 & ~0x10);
  line_.set_modem_status({false, true, false, false});
  // 0x20 is the DSR level and 0x02 its change bit.
  EXPECT_EQ(seen_msr, 0x22);
}

// --- a run of bytes ----------------------------------------------------------

// A line hands over what its device had, one byte or a run of them, and a
// trace only watches: each handler below must see the same values and leave
// the same state whether its bytes come as runs, one at a time, or under a
// trace. As SERISR does it, and as other handlers might.
struct RunCase {
  const char* what;
  void (*isr)();
};

std::string g_seen;  // what the handlers read, in order
// The comma keeps values apart: 1 then 23 must not look like 12 then 3.
void note(std::uint8_t v) { g_seen += std::to_string(v) + ","; }
std::uint8_t isr_in_service() {
  outportb(0x20, pc::ocw::READ_ISR);
  const std::uint8_t isr = inportb(0x20);
  outportb(0x20, pc::ocw::READ_IRR);
  return isr;
}
// Points at the fixture's line only while the run test is going.
pc::ScriptedLine* g_feeding = nullptr;

// The two one-line cases each leave out half of a handler's duty. Without the EOI, IRQ 4 stays in
// service and blocks its own next request; without the RBR read, the UART holds its request up and
// no new edge comes.
const RunCase k_runs[] = {
    {"RBR then EOI",
     [] {
       note(inportb(RBR));
       outportb(0x20, 0x20);
     }},
    {"RBR twice, EOI twice",
     [] {
       note(inportb(RBR));
       note(inportb(RBR));
       outportb(0x20, 0x20);
       outportb(0x20, 0x20);
     }},
    {"EOI, then RBR",
     [] {
       // The EOI frees the controller for another request while this handler is still running with
       // RBR unread.
       outportb(0x20, 0x20);
       note(inportb(RBR));
     }},
    {"LSR, RBR, EOI",
     [] {
       note(inportb(LSR));
       note(inportb(RBR));
       outportb(0x20, 0x20);
     }},
    {"RBR, then LSR and IIR, EOI",
     [] {
       note(inportb(RBR));
       note(inportb(LSR));
       note(inportb(0x3FA));
       outportb(0x20, 0x20);
     }},
    {"RBR, no EOI", [] { note(inportb(RBR)); }},
    {"EOI, RBR left", [] { outportb(0x20, 0x20); }},
    {"specific EOI",
     [] {
       note(inportb(RBR));
       // 0x64 is the specific EOI command 0x60 with IRQ 4 in its low bits.
       outportb(0x20, 0x64);
     }},
    {"ISR read inside",
     [] {
       note(inportb(RBR));
       note(isr_in_service());
       outportb(0x20, 0x20);
     }},
    {"IER off after the third",
     [] {
       note(inportb(RBR));
       // These handlers count their own calls. The count is compared before it goes up, so 2 means
       // the third call.
       if (isr_log().calls++ == 2) outportb(IER, 0x00);
       outportb(0x20, 0x20);
     }},
    {"OUT2 off after the second",
     [] {
       note(inportb(RBR));
       // Keeps DTR and RTS but drops OUT2, which gates the UART's interrupt output.
       if (isr_log().calls++ == 1) outportb(MCR, 0x03);
       outportb(0x20, 0x20);
     }},
    {"IRQ 4 masked after the first",
     [] {
       note(inportb(RBR));
       if (isr_log().calls++ == 0) outportb(0x21, 0xB8);
       outportb(0x20, 0x20);
     }},
    {"disable and enable inside",
     [] {
       disable();
       note(inportb(RBR));
       // IRQ 4 is still in service here, so this enable cannot let the next byte's interrupt nest.
       enable();
       outportb(0x20, 0x20);
     }},
    {"feeds a byte inside",
     [] {
       note(inportb(RBR));
       if (isr_log().calls++ == 0) g_feeding->feed("z");
       outportb(0x20, 0x20);
     }},
    {"loopback byte sent inside",
     [] {
       note(inportb(RBR));
       if (isr_log().calls++ == 1) {
         // 0x1B is 0x0B plus the loopback bit 0x10: L goes to the UART's own receiver and not to
         // the line.
         outportb(MCR, 0x1B);
         outportb(THR, 'L');
         outportb(MCR, 0x0B);
       }
       outportb(0x20, 0x20);
     }},
};

// What the run left: the registers as a program would read them afterwards.
std::string state_after() {
  std::string s;
  // The order matters: LSR is read before and after RBR, to show whether a byte was left and
  // whether reading it drained the UART. The explicit types give the braced list a single element
  // type.
  for (std::uint16_t port : {LSR, std::uint16_t{0x3FA}, RBR, LSR, std::uint16_t{0x21}})
    s += std::to_string(inportb(port)) + " ";
  s += "ISR " + std::to_string(isr_in_service());
  // Ends a service the handler may have left open, so the second ISR value shows whether anything
  // else remained in service.
  outportb(0x20, 0x20);
  s += " ISR " + std::to_string(isr_in_service()) + " IRR " + std::to_string(inportb(0x20));
  return s + " n " + std::to_string(pc::board().interrupt_count());
}

TEST_F(BoardTest, ARunLeavesWhatItsBytesOneAtATimeLeave) {
  enum Way { runs, one_at_a_time, traced, ways };
  const char* const way_names[] = {"runs", "one at a time", "traced"};
  g_feeding = &line_;
  for (const RunCase& c : k_runs) {
    std::string seen[ways], after[ways];
    for (int way = 0; way < ways; ++way) {
      pc::board().reset();
      pc::board().attach_line(1, &line_);
      isr_log() = {};
      g_seen.clear();
      open_com1();
      // Comes after open_com1, which installs a vector of its own.
      setvect(0x0C, c.isr);
      if (way == traced) pc::board().set_trace([](const IoAccess&) {});
      // The second run meets whatever state the handler left after the first, such as a masked IRQ
      // or a missing EOI.
      for (const char* run : {"ABCDEF", "GH"}) {
        if (way == one_at_a_time)
          for (const char* p = run; *p; ++p) line_.feed(std::string(1, *p));
        else
          line_.feed(run);
      }
      seen[way] = g_seen;
      after[way] = state_after();
    }
    for (int way = one_at_a_time; way < ways; ++way) {
      EXPECT_EQ(seen[way], seen[runs]) << c.what << ", " << way_names[way];
      EXPECT_EQ(after[way], after[runs]) << c.what << ", " << way_names[way];
    }
  }
  g_feeding = nullptr;
}

// --- the line behind COM1 -------------------------------------------------

TEST_F(BoardTest, DivisorAndLcrReachTheLineOnTheLcrWrite) {
  // Opens the divisor latch. 115200 / 12 gives 9600, but the line hears of it only when the write
  // of 0x03 closes the latch and sets 8N1.
  outportb(LCR, 0x80);
  outportb(0x3F8, 12);
  outportb(0x3F9, 0);
  EXPECT_FALSE(line_.settings().has_value());
  outportb(LCR, 0x03);
  ASSERT_TRUE(line_.settings().has_value());
  EXPECT_EQ(*line_.settings(), (pc::LineSettings{9600, 8, 'N', 1}));
}

TEST_F(BoardTest, ModemLinesBothWays) {
  outportb(MCR, 0x01);
  EXPECT_TRUE(line_.dtr());
  EXPECT_FALSE(line_.rts());
  outportb(MCR, 0x02);
  EXPECT_FALSE(line_.dtr());
  EXPECT_TRUE(line_.rts());
  line_.set_modem_status({true, true, false, true});
  // CTS, DSR and DCD levels make 0xB0 and their change bits 0x0B. Reading clears the change bits,
  // so the second read gives 0xB0.
  EXPECT_EQ(inportb(MSR), 0xBB);
  EXPECT_EQ(inportb(MSR), 0xB0);
}

TEST_F(BoardTest, ResetDetachesLinesAndRestoresPowerOn) {
  open_com1();
  outportb(0x21, 0x00);
  pc::board().reset();
  outportb(THR, 'z');
  EXPECT_EQ(line_.sent(), "") << "detached";
  EXPECT_EQ(inportb(0x21), 0xB8);
  EXPECT_EQ(inportb(IER), 0x00);
  EXPECT_EQ(inportb(MCR), 0x00);
  EXPECT_EQ(pc::board().interrupt_count(), 0u);
}

TEST_F(BoardTest, ALineDetachesItselfWhenDestroyed) {
  {
    pc::ScriptedLine temporary{1};
    // Replaces line_ on COM1, so after the block neither line is attached and z reaches no one.
    pc::board().attach_line(1, &temporary);
  }
  outportb(THR, 'z');  // must not reach the destroyed line
  EXPECT_EQ(line_.sent(), "");
}

// --- overrun ----------------------------------------------------------------

// A byte into an RBR nobody has read overruns it at once: the interrupt
// masked here, or a handler that never reads RBR.
TEST_F(BoardTest, AByteIntoAnUnreadRbrOverrunsIt) {
  outportb(LCR, 0x03);
  outportb(IER, 0x01);
  outportb(MCR, 0x0B);  // IRQ 4 stays masked in the IMR
  line_.feed("AB");
  // 0x60 plus data ready 0x01 and overrun 0x02. Reading LSR clears the overrun bit, and reading
  // RBR the data bit.
  EXPECT_EQ(inportb(LSR), 0x63) << "B over A";
  EXPECT_EQ(inportb(RBR), 'B');
  EXPECT_EQ(inportb(LSR), 0x60);

  setvect(0x0C, [] { outportb(0x20, 0x20); });  // EOI only, RBR left alone
  // Reading B already dropped the request, so unmasking dispatches nothing; the one interrupt
  // counted below is C's.
  outportb(0x21, 0xB8 & ~0x10);
  line_.feed("CD");
  EXPECT_EQ(pc::board().interrupt_count(), 1u) << "the level stayed up: no second edge";
  EXPECT_EQ(inportb(LSR), 0x63);
  EXPECT_EQ(inportb(RBR), 'D');
}

// Bytes that arrive inside a critical section wait for it to end (the line
// is served only at wait points, and a scripted line feeds where it is).
TEST_F(BoardTest, ARunFedInsideDisableGoesInWhole) {
  open_com1();
  std::string burst;
  // 7 is odd, so each block of 256 holds every byte value once, and i / 256 shifts each block by
  // one: index 0 gives 0, index 256 gives 1. A lost or repeated block would therefore show.
  for (int i = 0; i < 2048; ++i) burst.push_back(static_cast<char>(i * 7 + i / 256));
  disable();
  line_.feed(burst);
  EXPECT_EQ(isr_log().calls, 0);
  enable();
  EXPECT_EQ(isr_log().received, burst);
  EXPECT_EQ(isr_log().overruns, 0);
}

}  // namespace
