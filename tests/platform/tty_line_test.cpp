#include "tty_line.h"

#include "tty_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "board.h"
#include "isr.h"
#include "linked_pty.h"
#include "wait_point.h"

namespace {

using pc_test::isr_log;
using pc_test::open_com1;
using pc_test::received_so_far;
using pc_test::relink;
using pc_test::serve_for;
using pc_test::wait_until;
using testing_support::Pty;
using testing_support::TempDir;

constexpr std::uint16_t THR = 0x3F8, RBR = 0x3F8, LCR = 0x3FB, MCR = 0x3FC, LSR = 0x3FD, MSR = 0x3FE;

class TtyLineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pty_.path.empty()) << "no pty available";
    pc::board().reset();
    isr_log() = {};
  }
  void TearDown() override {
    if (line_) line_->release();
    pc::board().reset();
  }
  void open_line(const std::string& path) {
    line_ = pc::TtyLine::open(path, 1);
    pc::board().attach_line(1, line_.get());
  }
  static void program(std::uint16_t divisor, std::uint8_t lcr) {
    outportb(LCR, 0x80);
    outportb(0x3F8, static_cast<std::uint8_t>(divisor & 0xFF));
    outportb(0x3F9, static_cast<std::uint8_t>(divisor >> 8));
    outportb(LCR, lcr);
  }

  Pty pty_;
  std::unique_ptr<pc::TtyLine> line_;
};

TEST_F(TtyLineTest, BytesFromTheMasterReachTheHandlerInOrder) {
  open_line(pty_.path);
  open_com1();
  ASSERT_TRUE(pty_.write_all("R0006E30\r\nD 03 295.50\r\n"));
  EXPECT_TRUE(wait_until([] { return received_so_far().size() >= 22; }));
  EXPECT_EQ(received_so_far(), "R0006E30\r\nD 03 295.50\r\n");
  EXPECT_EQ(isr_log().overruns, 0);
}

TEST_F(TtyLineTest, TransmittedBytesReachTheMaster) {
  open_line(pty_.path);
  open_com1();
  outportb(THR, '?');
  EXPECT_EQ(pty_.read_byte(), '?');
}

TEST_F(TtyLineTest, ProgrammedSpeedAndFrameAreAppliedRaw) {
  open_line(pty_.path);
  program(12, 0x03);
  const termios t = pty_.attr();
  EXPECT_EQ(::cfgetospeed(&t), B9600);
  EXPECT_EQ(::cfgetispeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw";
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);

  program(96, 0x07);  // 1200, two stop bits
  const termios slow = pty_.attr();
  EXPECT_EQ(::cfgetospeed(&slow), B1200);
  EXPECT_NE(slow.c_cflag & CSTOPB, 0u);
}

// A pty keeps CS8 without parity whatever it is asked for, so the frame
// conversion is checked on a termios of its own.
struct FrameCase {
  pc::LineSettings settings;
  speed_t speed;
  tcflag_t size;
  tcflag_t parity_bits;  // of PARENB | PARODD | CMSPAR
  bool two_stop;
};

TEST(TermiosFrame, SettingsBecomeCflagBits) {
  const FrameCase cases[] = {
      {{9600, 8, 'N', 1}, B9600, CS8, 0, false},
      {{1200, 7, 'E', 2}, B1200, CS7, PARENB, true},
      {{115200, 8, 'O', 1}, B115200, CS8, PARENB | PARODD, false},
      {{38400, 8, 'M', 1}, B38400, CS8, PARENB | PARODD | CMSPAR, false},
      {{19200, 6, 'S', 1}, B19200, CS6, PARENB | CMSPAR, false},
      {{300, 5, 'N', 2}, B300, CS5, 0, true},
      {{16457, 8, 'N', 1}, B19200, CS8, 0, false},  // divisor 7: nearest standard speed
      {{1, 8, 'N', 1}, B50, CS8, 0, false},
  };
  for (const FrameCase& c : cases) {
    termios t{};
    t.c_cflag = CS8 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;  // leftovers to clear
    t.c_lflag = ICANON | ECHO;
    pc::make_raw(t, c.settings);
    EXPECT_EQ(::cfgetospeed(&t), c.speed) << c.settings.baud;
    EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.settings.baud;
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity_bits) << c.settings.baud;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << c.settings.baud;
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  }
}

TEST_F(TtyLineTest, ModemLinesOnAPtyAreNotSupportedNotAnError) {
  open_line(pty_.path);
  outportb(MCR, 0x0B);  // TIOCMBIS is refused by a pty
  EXPECT_EQ(inportb(MSR) & 0xF0, 0xB0) << "no modem lines: reported as a ready three-wire link";
  EXPECT_TRUE(line_->connected());
}

TEST_F(TtyLineTest, SecondOpenOfTheSameDeviceIsBusy) {
  open_line(pty_.path);
  try {
    pc::TtyLine::open(pty_.path, 2);
    FAIL() << "opened twice";
  } catch (const pc::LineError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(pty_.path), std::string::npos) << what;
    EXPECT_NE(what.find("busy: in use by another program"), std::string::npos) << what;
  }
}

TEST_F(TtyLineTest, OpenFailuresNameTheDeviceAndTheReason) {
  TempDir dir;
  const std::string file = dir / "regular";
  std::fclose(std::fopen(file.c_str(), "w"));
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {file, "not a tty"},
      {dir / "missing", "no such device"},
  };
  for (const auto& c : cases) {
    try {
      pc::TtyLine::open(c.path, 1);
      ADD_FAILURE() << c.path << " opened";
    } catch (const pc::LineError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.path), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << "one line";
    }
  }
}

TEST_F(TtyLineTest, ReleaseRestoresTheTermiosAndUnlocks) {
  termios before = pty_.attr();
  ::cfsetospeed(&before, B2400);
  ::cfsetispeed(&before, B2400);
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(pty_.slave, TCSANOW, &before), 0);
  open_line(pty_.path);
  program(12, 0x03);
  const termios programmed = pty_.attr();
  ASSERT_EQ(::cfgetospeed(&programmed), B9600);
  line_->release();
  line_->release();  // idempotent
  const termios after = pty_.attr();
  EXPECT_EQ(::cfgetospeed(&after), B2400);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  outportb(THR, 'x');                            // detached by release: goes nowhere
  auto again = pc::TtyLine::open(pty_.path, 1);  // lock and exclusive mode given back
  EXPECT_TRUE(again->connected());
}

TEST_F(TtyLineTest, FourKilobytesAtFullSpeedArriveWithoutOverrun) {
  open_line(pty_.path);
  open_com1();
  std::string burst;
  for (int i = 0; i < 4096; ++i) burst.push_back(static_cast<char>(i % 251));
  ASSERT_TRUE(pty_.write_all(burst));
  EXPECT_TRUE(wait_until([] { return received_so_far().size() >= 4096; }));
  EXPECT_EQ(received_so_far(), burst);
  EXPECT_EQ(isr_log().overruns, 0);
}

// With the interrupt masked nobody drains RBR: the second byte overruns the
// first, as on the line.
TEST_F(TtyLineTest, MaskedPortOverruns) {
  open_line(pty_.path);
  program(12, 0x03);
  outportb(0x3F9, 0x01);
  outportb(MCR, 0x0B);  // IMR bit 4 stays set: nobody drains RBR
  ASSERT_TRUE(pty_.write_all("AB"));
  std::uint8_t lsr = 0;
  EXPECT_TRUE(wait_until([&] { return ((lsr = inportb(LSR)) & 0x02) != 0; }));
  EXPECT_EQ(lsr, 0x63);
  EXPECT_EQ(inportb(RBR), 'B');
}

// The receive budget: with a budget of 0 the line leaves the bytes in the
// kernel's queue; at the wait points after it grows they come in, in order,
// as much as it allows at a time. While it takes nothing the line still sees
// a hang-up.
std::size_t g_budget = SIZE_MAX;
std::size_t test_budget() { return g_budget; }

class ThrottledLineTest : public TtyLineTest {
 protected:
  void SetUp() override {
    TtyLineTest::SetUp();
    g_budget = 0;
    pc::set_receive_budget(test_budget);
  }
  void TearDown() override {
    TtyLineTest::TearDown();
    pc::set_receive_budget(nullptr);
  }
  int queued() const {
    int n = -1;
    ::ioctl(pty_.slave, FIONREAD, &n);
    return n;
  }
};

TEST_F(ThrottledLineTest, HeldBytesStayInTheKernelUntilThereIsRoom) {
  open_line(pty_.path);
  open_com1();
  const std::string burst = "R0006E30\r\nD 03 295.50\r\n";
  ASSERT_TRUE(pty_.write_all(burst));
  ASSERT_TRUE(wait_until([&] { return queued() == static_cast<int>(burst.size()); }));
  EXPECT_LE(serve_for(std::chrono::milliseconds(50)), 1) << "the held line woke the wait";
  EXPECT_EQ(received_so_far(), "") << "a held line takes nothing";
  EXPECT_EQ(queued(), static_cast<int>(burst.size()));

  g_budget = 10;  // room for ten: the rest waits for the next wait point
  pc::wait_point(nullptr, 0, 1000);
  EXPECT_EQ(received_so_far(), burst.substr(0, 10));
  EXPECT_EQ(queued(), static_cast<int>(burst.size()) - 10);
  g_budget = SIZE_MAX;
  EXPECT_TRUE(wait_until([&] { return received_so_far().size() == burst.size(); }));
  EXPECT_EQ(received_so_far(), burst);
  EXPECT_EQ(isr_log().overruns, 0);
}

TEST_F(ThrottledLineTest, HeldLineSeesAHangUp) {
  TempDir dir;
  const std::string link = dir / "port";
  ASSERT_EQ(::symlink(pty_.path.c_str(), link.c_str()), 0);
  open_line(link);
  open_com1();
  ASSERT_TRUE(pty_.write_all("waiting\r\n"));
  pty_.close();
  EXPECT_TRUE(wait_until([&] { return !line_->connected(); }));
}

// The adapter is unplugged (the pty master closes) and comes back under the
// same name (a symlink pointed at a fresh pty). While it is gone its path is
// looked for from whatever wait the program sleeps in, one without a bound
// too: about twice a second, never in a spin, and the wait that takes it
// again says so.
TEST_F(TtyLineTest, GoneAdapterIsReopenedWithItsSettings) {
  TempDir dir;
  const std::string link = dir / "port";
  ASSERT_EQ(::symlink(pty_.path.c_str(), link.c_str()), 0);
  open_line(link);
  open_com1();
  outportb(MCR, 0x0B);

  pty_.close();
  ASSERT_TRUE(wait_until([&] { return !line_->connected(); }));
  outportb(THR, 'x');  // dropped quietly while gone
  EXPECT_LE(serve_for(std::chrono::milliseconds(1200)), 6) << "the waits spun";
  EXPECT_FALSE(line_->connected()) << "a pty whose master is gone stays gone";

  Pty replug;
  ASSERT_FALSE(replug.path.empty());
  const std::string fresh = dir / "port.new";
  ASSERT_EQ(::symlink(replug.path.c_str(), fresh.c_str()), 0);
  ASSERT_EQ(::rename(fresh.c_str(), link.c_str()), 0);
  unsigned seen = 0;
  for (int waits = 0; !(seen & pc::waited::back) && waits < 3; ++waits) seen = pc::wait_point(nullptr, 0, -1);
  ASSERT_TRUE(seen & pc::waited::back) << "the wait without a bound did not take it again";
  ASSERT_TRUE(line_->connected());

  const termios t = replug.attr();
  EXPECT_EQ(::cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_lflag & ICANON, 0u);
  ASSERT_TRUE(replug.write_all("back\r\n"));
  EXPECT_TRUE(wait_until([] { return received_so_far() == "back\r\n"; }));
  outportb(THR, '!');
  EXPECT_EQ(replug.read_byte(), '!');
}

// After a hang-up a pty's number goes to the next program that asks: the
// stranger's terminal must be left alone when the link was not made anew.
TEST_F(TtyLineTest, StrangerPtyUnderAnUnchangedLinkIsLeftAlone) {
  TempDir dir;
  const std::string link = dir / "port";
  ASSERT_EQ(::symlink(pty_.path.c_str(), link.c_str()), 0);
  open_line(link);
  open_com1();
  const std::string old_name = pty_.path;
  pty_.close();
  ASSERT_TRUE(wait_until([&] { return !line_->connected(); }));

  Pty stranger;  // most likely given the old number
  ASSERT_FALSE(stranger.path.empty());
  const termios before = stranger.attr();
  serve_for(std::chrono::milliseconds(1200));  // two reopen attempts
  EXPECT_FALSE(line_->connected()) << old_name << " came back as " << stranger.path;
  const termios after = stranger.attr();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  outportb(THR, 'K');
  pollfd p{stranger.master, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0) << "a byte reached the stranger";
  // What the stranger's user types stays theirs.
  ASSERT_TRUE(stranger.write_all("typed\n"));
  serve_for(std::chrono::milliseconds(100));
  int waiting = -1;
  ::ioctl(stranger.slave, FIONREAD, &waiting);
  EXPECT_EQ(waiting, 6) << "the stranger's input was read";
  EXPECT_EQ(received_so_far(), "");
}

// What the program is told of a reopen: once per reopen, before any byte
// of the device taken again reaches the handler, so a check of what answers
// there can hold its data back from the first byte on.
int g_hooks = 0;
bool g_hook_known = true;
std::string g_seen_at_hook;
void reopen_hook(bool known) {
  g_seen_at_hook = received_so_far();
  g_hook_known = known;
  ++g_hooks;
}

// Another instrument answered on the device taken again: it is given back
// as it was found, and only a link made after it is taken next.
TEST_F(TtyLineTest, ReopenIsToldFirstAndARefusedDeviceIsGivenBack) {
  TempDir dir;
  const std::string link = dir / "port";
  relink(pty_.path, link);
  open_line(link);
  open_com1();
  g_hooks = 0;
  line_->set_reopen_hook(reopen_hook);
  pty_.close();
  ASSERT_TRUE(wait_until([&] { return !line_->connected(); }));

  Pty other;
  termios cooked = other.attr();
  cooked.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(other.slave, TCSANOW, &cooked), 0);
  ASSERT_TRUE(other.write_all("early\n"));  // waiting before the reopen
  relink(other.path, link);
  ASSERT_TRUE(wait_until([&] { return line_->connected(); }));
  EXPECT_EQ(line_->reopens(), 1u);
  ASSERT_TRUE(wait_until([] { return received_so_far() == "early\n"; }));
  EXPECT_EQ(g_hooks, 1);
  EXPECT_FALSE(g_hook_known) << "a pty says nothing of what is behind it";
  EXPECT_EQ(g_seen_at_hook, "") << "bytes reached the handler before the hook";

  line_->refuse(0);  // no reopen 0: nothing happens
  EXPECT_TRUE(line_->connected());
  line_->refuse(line_->reopens());
  EXPECT_FALSE(line_->connected()) << "given back at once";
  const termios given_back = other.attr();
  EXPECT_EQ(given_back.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO))
      << "the refused device's settings were not put back";
  auto elsewhere = pc::TtyLine::open(other.path, 2);  // unlocked
  elsewhere->release();

  serve_for(std::chrono::milliseconds(2600));
  EXPECT_FALSE(line_->connected()) << "the refused device was taken again";
  Pty third;
  relink(third.path, link);
  ASSERT_TRUE(wait_until([&] { return line_->connected(); }));
  EXPECT_EQ(line_->reopens(), 2u);
  EXPECT_EQ(g_hooks, 2);
  line_->refuse(1);  // an earlier reopen: the device open now stays
  outportb(THR, '!');
  EXPECT_EQ(third.read_byte(), '!');
  EXPECT_TRUE(line_->connected());
}

}  // namespace
