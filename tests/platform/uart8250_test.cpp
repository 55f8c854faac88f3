/*
 * Drives the emulated UART through its registers and checks both sides of it: the level on the
 * interrupt wire, and the bytes, frame settings and modem pins handed to the host line. The
 * recording doubles keep a history, so tests can check edges and numbers of calls as well as final
 * states. Reads of IIR, LSR, RBR and MSR can each clear something in the chip, so the order of
 * reads within a test is part of what is tested.
 */
#include "uart8250.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording.h"

namespace {

using pc::LineSettings;
using pc_test::RecordingLine;
using pc_test::RecordingWire;
namespace reg = pc::reg;

class Uart : public testing::Test {
 protected:
  void SetUp() override { uart_.attach(&line_); }
  void wr(std::uint8_t offset, std::uint8_t v) { uart_.write(offset, v); }
  std::uint8_t rd(std::uint8_t offset) { return uart_.read(offset); }

  RecordingWire wire_;
  RecordingLine line_;
  // Declared last: the chip holds pointers to the wire and the line, so they must be built before
  // it and outlive it.
  pc::Uart8250 uart_{wire_.wire(4)};
};

// LSR 0x60 is THRE and TEMT, an empty transmitter. IIR 0x01 means nothing is pending; bit 0 is
// clear when something is.
TEST_F(Uart, PowerOnRegisters) {
  EXPECT_EQ(rd(reg::IER), 0x00);
  EXPECT_EQ(rd(reg::IIR), 0x01);
  EXPECT_EQ(rd(reg::LCR), 0x00);
  EXPECT_EQ(rd(reg::MCR), 0x00);
  EXPECT_EQ(rd(reg::LSR), 0x60);
  EXPECT_FALSE(uart_.irq_output());
}

TEST_F(Uart, DlabSplitsOffsetsZeroAndOne) {
  wr(reg::LCR, 0x80);
  wr(reg::DLL, 0x34);
  wr(reg::DLM, 0x12);
  EXPECT_EQ(uart_.divisor(), 0x1234);
  EXPECT_EQ(rd(reg::DLL), 0x34);
  EXPECT_EQ(rd(reg::DLM), 0x12);

  wr(reg::LCR, 0x03);
  EXPECT_EQ(rd(reg::IER), 0x00) << "IER untouched by the DLM write";
  wr(reg::IER, 0xFF);
  EXPECT_EQ(rd(reg::IER), 0x0F) << "only four enable bits exist";
  // Stays unread until DLAB is off again, so the reads of offset 0 in between show whether they
  // touch the receive buffer.
  uart_.receive('Z');
  wr(reg::THR, 'q');
  EXPECT_EQ(line_.sent, "q");

  wr(reg::LCR, 0x83);
  EXPECT_EQ(rd(0), 0x34) << "offset 0 is DLL again";
  EXPECT_EQ(rd(1), 0x12) << "offset 1 is DLM again";
  EXPECT_TRUE(uart_.data_ready()) << "reading DLL is not reading RBR";
  wr(0, 0x0C);
  EXPECT_EQ(line_.sent, "q") << "writing DLL transmits nothing";
  wr(reg::LCR, 0x03);
  EXPECT_EQ(rd(reg::RBR), 'Z');
  EXPECT_EQ(rd(reg::IER), 0x0F);
  // Only DLL was rewritten, so the high byte 0x12 stays and the divisor is 0x120C.
  EXPECT_EQ(uart_.divisor(), 0x000C + 0x1200);
}

struct SettingsCase {
  std::uint8_t dll, dlm, lcr;
  LineSettings expected;
};

class UartSettings : public Uart, public testing::WithParamInterface<SettingsCase> {};

TEST_P(UartSettings, AppliedWhenLcrIsWrittenWithDlabOff) {
  const SettingsCase& c = GetParam();
  wr(reg::LCR, 0x80);
  wr(reg::DLL, c.dll);
  wr(reg::DLM, c.dlm);
  // The same frame bits go in twice, first with DLAB still set and then without; the second write
  // must hand over the settings exactly once.
  wr(reg::LCR, static_cast<std::uint8_t>(0x80 | c.lcr));
  EXPECT_TRUE(line_.applied.empty()) << "nothing takes effect while DLAB is set";
  wr(reg::LCR, c.lcr);
  ASSERT_EQ(line_.applied.size(), 1u);
  EXPECT_EQ(line_.applied[0], c.expected);
}

// The speed is 115200 over the divisor: 0x0180 is 384 and gives 300, 0x0900 is 2304 and gives 50.
// In the LCR, bits 0-1 are the word length less five, bit 2 the second stop bit and bits 3-5 the
// parity: 0x2B has 0x08 and 0x20 for mark, 0x3B adds 0x10 for space.
INSTANTIATE_TEST_SUITE_P(
    Frames, UartSettings,
    testing::Values(SettingsCase{12, 0, 0x03, {9600, 8, 'N', 1}}, SettingsCase{1, 0, 0x1F, {115200, 8, 'E', 2}},
                    SettingsCase{0x80, 1, 0x0A, {300, 7, 'O', 1}}, SettingsCase{3, 0, 0x2B, {38400, 8, 'M', 1}},
                    SettingsCase{6, 0, 0x3B, {19200, 8, 'S', 1}}, SettingsCase{96, 0, 0x04, {1200, 5, 'N', 2}},
                    SettingsCase{0x00, 0x09, 0x01, {50, 6, 'N', 1}}));

// The divisor is still zero from power-on, which gives no speed, so the LCR write passes nothing
// on.
TEST_F(Uart, DivisorZeroLeavesTheLineAlone) {
  wr(reg::LCR, 0x03);
  EXPECT_TRUE(line_.applied.empty());
}

// One chain through every interrupt source, each cleared by its own read, in
// the chip's priority order.
TEST_F(Uart, IirPriorityAndReadSideEffects) {
  wr(reg::MCR, pc::mcr::OUT2);
  wr(reg::IER, 0x0F);  // THRE pending from here on
  line_.status.cts = true;
  uart_.modem_inputs_changed();  // DCTS
  uart_.receive('a');
  uart_.receive('b');  // overrun: 'a' is lost

  // The rows run in order on one chip and each depends on the reads before it. LSR 0x63 is 0x60
  // with DR 0x01 and OE 0x02; that read clears OE alone, so IIR moves on from 0x06 to 0x04.
  struct Step {
    std::uint8_t offset;
    std::uint8_t expected;
    const char* why;
  } steps[] = {
      {reg::IIR, 0x06, "line status first"},
      {reg::IIR, 0x06, "reading IIR does not clear line status"},
      {reg::LSR, 0x63, "DR, OE, THRE, TEMT"},
      {reg::LSR, 0x61, "OE cleared by the LSR read, DR stays"},
      {reg::IIR, 0x04, "received data next"},
      {reg::RBR, 'b', "the newer byte survives the overrun"},
      {reg::LSR, 0x60, "RBR read cleared DR"},
      {reg::IIR, 0x02, "THRE next, and this read acknowledges it"},
      {reg::IIR, 0x00, "modem status last"},
      {reg::MSR, 0x11, "CTS with DCTS"},
      {reg::MSR, 0x10, "delta bits cleared by the MSR read"},
      {reg::IIR, 0x01, "nothing pending"},
  };
  for (const Step& s : steps) EXPECT_EQ(rd(s.offset), s.expected) << s.why;
  EXPECT_FALSE(wire_.high());
}

TEST_F(Uart, IirReadKeepsThreWhenAnotherSourceIsReported) {
  wr(reg::MCR, pc::mcr::OUT2);
  wr(reg::IER, pc::ier::ERBFI | pc::ier::ETBEI);
  uart_.receive('x');
  EXPECT_EQ(rd(reg::IIR), 0x04);
  rd(reg::RBR);
  EXPECT_EQ(rd(reg::IIR), 0x02) << "THRE was not the one reported, so it is still pending";
  EXPECT_EQ(rd(reg::IIR), 0x01);
}

TEST_F(Uart, ReceivedDataDrivesTheWireUntilRbrIsRead) {
  wr(reg::IER, pc::ier::ERBFI);
  wr(reg::MCR, pc::mcr::OUT2);
  uart_.receive('x');
  EXPECT_TRUE(wire_.high());
  rd(reg::LSR);
  EXPECT_TRUE(wire_.high()) << "LSR read leaves DR alone";
  rd(reg::RBR);
  EXPECT_FALSE(wire_.high());
  // Only two entries: the register writes before the byte and the LSR read in between did not
  // drive the wire at all.
  EXPECT_EQ(wire_.levels, (std::vector<bool>{true, false}));
  EXPECT_EQ(wire_.lines, (std::vector<int>{4, 4}));
}

// A byte and the RBR read change DR alone. With any other source active,
// enabled or not, and with the gate open or closed, IIR and the wire must
// come out as a fresh look at the whole state gives them (a scratch write
// makes the chip work the level out again, changing nothing else).
TEST(UartWire, AByteAndItsReadLeaveIirAndTheWireAsAFreshLookDoes) {
  // Sixteen IER values, three MCR values and two modem states make 96 rounds, each on a new pair
  // of chips. With OUT2 and LOOP together the gate bit is set but the gate stays closed.
  for (int ier = 0; ier < 16; ++ier)
    for (const std::uint8_t mcr : {std::uint8_t{0}, pc::mcr::OUT2, std::uint8_t{pc::mcr::OUT2 | pc::mcr::LOOP}})
      for (const bool delta : {false, true}) {
        RecordingWire byte_wire, fresh_wire;
        RecordingLine byte_line, fresh_line;
        pc::Uart8250 byte_way{byte_wire.wire(4)}, fresh{fresh_wire.wire(4)};
        byte_way.attach(&byte_line);
        fresh.attach(&fresh_line);
        for (pc::Uart8250* u : {&byte_way, &fresh}) {
          u->write(reg::MCR, mcr);
          u->write(reg::IER, static_cast<std::uint8_t>(ier));  // ETBEI: THRE pending
        }
        byte_line.status.cts = fresh_line.status.cts = delta;
        byte_way.modem_inputs_changed();
        fresh.modem_inputs_changed();
        // Compares the whole history of levels, so an extra pulse or a missing edge on one chip
        // fails even when both end at the same level.
        const auto same = [&](const char* when) {
          EXPECT_EQ(byte_wire.levels, fresh_wire.levels) << when << " IER " << ier << " MCR " << int{mcr};
        };
        byte_way.receive('x');
        fresh.receive('x');
        fresh.write(reg::SCR, 0);
        same("byte in");
        ASSERT_EQ(byte_way.read(reg::RBR), 'x');
        ASSERT_EQ(fresh.read(reg::RBR), 'x');
        fresh.write(reg::SCR, 0);
        same("RBR read");
        // IIR is read twice on each side of the MSR read because the first read may acknowledge
        // THRE, and the second then shows what lies below it.
        for (const std::uint8_t offset : {reg::IIR, reg::IIR, reg::MSR, reg::IIR, reg::IIR})
          EXPECT_EQ(byte_way.read(offset), fresh.read(offset)) << "IER " << ier << " MCR " << int{mcr};
        same("the rest read");
      }
}

struct GateCase {
  std::uint8_t ier, mcr;
  bool high;
};

class UartGate : public Uart, public testing::WithParamInterface<GateCase> {};

TEST_P(UartGate, Out2GatesTheOutputOntoTheWire) {
  const GateCase& c = GetParam();
  wr(reg::IER, c.ier);
  uart_.receive('x');
  // Written last, with the byte already waiting, so the gate alone settles the level.
  wr(reg::MCR, c.mcr);
  EXPECT_EQ(wire_.high(), c.high);
  EXPECT_EQ(rd(reg::IIR), c.ier ? 0x04 : 0x01) << "IIR does not depend on OUT2";
}

INSTANTIATE_TEST_SUITE_P(Levels, UartGate,
                         testing::Values(GateCase{0x01, 0x00, false},    // OUT2 off
                                         GateCase{0x01, 0x03, false},    // DTR, RTS only
                                         GateCase{0x01, 0x04, false},    // OUT1 is not the gate
                                         GateCase{0x01, 0x08, true},     // OUT2
                                         GateCase{0x01, 0x0B, true},     // OPENSER's DTR|RTS|OUT2
                                         GateCase{0x00, 0x08, false},    // nothing enabled
                                         GateCase{0x01, 0x18, false}));  // loopback holds OUT2 off

TEST_F(Uart, SettingOut2WithDataWaitingRaisesTheWire) {
  wr(reg::IER, pc::ier::ERBFI);
  uart_.receive('x');
  EXPECT_TRUE(wire_.levels.empty());
  wr(reg::MCR, 0x0B);
  EXPECT_EQ(wire_.levels, (std::vector<bool>{true}));
}

TEST_F(Uart, TransmitGoesOutAtOnceAndPulsesThre) {
  wr(reg::MCR, pc::mcr::OUT2);
  wr(reg::IER, pc::ier::ETBEI);
  EXPECT_TRUE(wire_.high()) << "enabling ETBEI with THR empty interrupts at once";
  EXPECT_EQ(rd(reg::IIR), 0x02);
  EXPECT_FALSE(wire_.high());

  wr(reg::THR, 'A');
  EXPECT_EQ(line_.sent, "A");
  EXPECT_EQ(rd(reg::LSR), 0x60) << "THRE and TEMT stay set";
  EXPECT_TRUE(wire_.high()) << "THR empty again: a new THRE interrupt";
  wr(reg::THR, 'B');
  EXPECT_EQ(line_.sent, "AB");
  // The three rises are the ETBEI enable, 'A' and 'B'. IIR is not read between the two bytes, so
  // the wire is still high when 'B' is written and has to drop and rise again to give an edge.
  EXPECT_EQ(wire_.rising_edges(), 3) << "every write gives the controller a fresh edge";
}

TEST_F(Uart, NoLineTransmitsIntoNothing) {
  uart_.attach(nullptr);
  wr(reg::THR, 'A');
  EXPECT_EQ(rd(reg::LSR), 0x60);
  EXPECT_EQ(rd(reg::MSR), 0x00);
  EXPECT_TRUE(line_.sent.empty());
}

struct ModemOutCase {
  std::uint8_t mcr;
  bool dtr, rts;
};

class UartModemOut : public Uart, public testing::WithParamInterface<ModemOutCase> {};

TEST_P(UartModemOut, McrDrivesDtrAndRts) {
  const ModemOutCase& c = GetParam();
  line_.dtr = line_.rts = true;  // stale values must be overwritten
  // Attaching a line can drive its pins too, so writes are counted from here.
  const int before = line_.modem_line_writes;
  wr(reg::MCR, c.mcr);
  EXPECT_EQ(line_.modem_line_writes, before + 1);
  EXPECT_EQ(line_.dtr, c.dtr);
  EXPECT_EQ(line_.rts, c.rts);
  wr(reg::MCR, c.mcr);
  EXPECT_EQ(line_.modem_line_writes, before + 2) << "driven on every MCR write";
}

INSTANTIATE_TEST_SUITE_P(Bits, UartModemOut,
                         testing::Values(ModemOutCase{0x00, false, false}, ModemOutCase{0x01, true, false},
                                         ModemOutCase{0x02, false, true}, ModemOutCase{0x0B, true, true},
                                         ModemOutCase{0x13, false, false}));  // loopback

// The status is changed without calling modem_inputs_changed, so it is the MSR read itself that
// samples the inputs. In 0xBB the high half 0xB0 is CTS 0x10, DSR 0x20 and DCD 0x80, and the low
// half 0x0B holds their deltas.
TEST_F(Uart, MsrReadsTheLineWithDeltaBits) {
  line_.status = {true, true, false, true};
  EXPECT_EQ(rd(reg::MSR), 0xBB) << "CTS DSR DCD, each with its delta";
  EXPECT_EQ(rd(reg::MSR), 0xB0);
  line_.status.ri = true;
  EXPECT_EQ(rd(reg::MSR), 0xF0) << "RI rising is not reported";
  line_.status.ri = false;
  EXPECT_EQ(rd(reg::MSR), 0xB4) << "TERI on the trailing edge";
  line_.status.cts = false;
  // CTS has dropped: DSR and DCD leave 0xA0, and DCTS adds 0x01, since this delta marks a change
  // either way.
  EXPECT_EQ(rd(reg::MSR), 0xA1);
}

TEST_F(Uart, ModemStatusChangeInterrupts) {
  wr(reg::MCR, pc::mcr::OUT2);
  wr(reg::IER, pc::ier::EDSSI);
  line_.status.dsr = true;
  uart_.modem_inputs_changed();
  EXPECT_TRUE(wire_.high());
  // Zero is a report here, the modem status source; nothing pending would read 0x01.
  EXPECT_EQ(rd(reg::IIR), 0x00);
  EXPECT_EQ(rd(reg::MSR), 0x22);
  EXPECT_FALSE(wire_.high());
}

TEST_F(Uart, LoopbackTurnsTransmitIntoReceive) {
  // 0x1F is LOOP with all four outputs set, which is why the four inputs read back high below
  // while the line's own pins go off.
  wr(reg::MCR, 0x1F);
  EXPECT_FALSE(line_.dtr);
  EXPECT_FALSE(line_.rts);
  wr(reg::THR, 'q');
  EXPECT_TRUE(line_.sent.empty());
  EXPECT_EQ(rd(reg::LSR), 0x61);
  EXPECT_EQ(rd(reg::RBR), 'q');
  EXPECT_EQ(rd(reg::MSR) & 0xF0, 0xF0) << "RTS->CTS, DTR->DSR, OUT1->RI, OUT2->DCD";
  wr(reg::MCR, 0x03);
  EXPECT_TRUE(line_.dtr);
  EXPECT_TRUE(line_.rts);
}

TEST_F(Uart, ResetRestoresPowerOnAndDropsTheWire) {
  wr(reg::LCR, 0x80);
  wr(reg::DLL, 12);
  wr(reg::LCR, 0x03);
  wr(reg::IER, 0x0F);
  wr(reg::MCR, 0x0B);
  wr(reg::SCR, 0x55);
  uart_.receive('x');
  // Overruns the first byte, so DR and OE are both set when the reset comes, and the 0x60 read
  // below shows both cleared.
  uart_.receive('y');
  ASSERT_TRUE(wire_.high());
  uart_.reset();
  EXPECT_FALSE(wire_.high());
  EXPECT_EQ(rd(reg::IIR), 0x01);
  EXPECT_EQ(rd(reg::LSR), 0x60);
  EXPECT_EQ(rd(reg::IER), 0x00);
  EXPECT_EQ(rd(reg::MCR), 0x00);
  EXPECT_EQ(rd(reg::LCR), 0x00);
  EXPECT_EQ(uart_.divisor(), 0);
}

TEST_F(Uart, AttachingALineHandsItThePinsAsTheyAre) {
  // The chip is programmed with no line attached: it keeps the divisor, LCR and MCR and passes
  // them on when one is attached.
  uart_.attach(nullptr);
  wr(reg::LCR, 0x80);
  wr(reg::DLL, 12);
  wr(reg::LCR, 0x03);
  wr(reg::MCR, 0x03);
  RecordingLine other;
  other.status.dsr = true;
  uart_.attach(&other);
  EXPECT_TRUE(other.dtr);
  EXPECT_TRUE(other.rts);
  ASSERT_EQ(other.applied.size(), 1u);
  EXPECT_EQ(other.applied[0], (LineSettings{9600, 8, 'N', 1}));
  EXPECT_EQ(rd(reg::MSR), 0x20) << "the inputs at attach time are the baseline, no delta";
}

}  // namespace
