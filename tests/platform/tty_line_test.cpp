#include "tty_line.h"

#include "tty_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "board.h"
#include "signals.h"
#include "isr.h"
#include "wait_point.h"

namespace {

using pc_test::isr_log;
using pc_test::open_com1;
using pc_test::received_so_far;
using pc_test::serve_for;
using pc_test::wait_until;

constexpr std::uint16_t THR = 0x3F8, RBR = 0x3F8, LCR = 0x3FB, MCR = 0x3FC, LSR = 0x3FD,
                        MSR = 0x3FE;

struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;

  Pty() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) path = ::ttyname(slave);
  }
  ~Pty() { close(); }
  void close() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    master = slave = -1;
  }
  termios attr() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
  // Writes everything, waiting (boundedly) while the pty buffer is full.
  bool write_all(const std::string& data) const {
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (done < data.size()) {
      const ssize_t n = ::write(master, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{master, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
    return true;
  }
  std::optional<char> read_byte() const {
    pollfd p{master, POLLIN, 0};
    char c;
    if (::poll(&p, 1, 5000) == 1 && ::read(master, &c, 1) == 1) return c;
    return std::nullopt;
  }
};

struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tx-platform-XXXXXX").string();
    if (const char* d = ::mkdtemp(tmpl.data())) path = d;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

class TtyLineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(pty.path.empty()) << "no pty available";
    pc::board().reset();
    isr_log() = {};
  }
  void TearDown() override {
    if (line) line->release();
    pc::board().reset();
  }
  void open_line(const std::string& path) {
    line = pc::TtyLine::open(path, 1);
    pc::board().attach_line(1, line.get());
  }
  static void program(std::uint16_t divisor, std::uint8_t lcr) {
    outportb(LCR, 0x80);
    outportb(0x3F8, static_cast<std::uint8_t>(divisor & 0xFF));
    outportb(0x3F9, static_cast<std::uint8_t>(divisor >> 8));
    outportb(LCR, lcr);
  }

  Pty pty;
  std::unique_ptr<pc::TtyLine> line;
};

TEST_F(TtyLineTest, BytesFromTheMasterReachTheHandlerInOrder) {
  open_line(pty.path);
  open_com1();
  ASSERT_TRUE(pty.write_all("R0006E30\r\nD 03 295.50\r\n"));
  EXPECT_TRUE(wait_until([] { return received_so_far().size() >= 22; }));
  EXPECT_EQ(received_so_far(), "R0006E30\r\nD 03 295.50\r\n");
  EXPECT_EQ(isr_log().overruns, 0);
}

TEST_F(TtyLineTest, TransmittedBytesReachTheMaster) {
  open_line(pty.path);
  open_com1();
  outportb(THR, '?');
  EXPECT_EQ(pty.read_byte(), '?');
}

TEST_F(TtyLineTest, ProgrammedSpeedAndFrameAreAppliedRaw) {
  open_line(pty.path);
  program(12, 0x03);
  const termios t = pty.attr();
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
  const termios slow = pty.attr();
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
  open_line(pty.path);
  outportb(MCR, 0x0B);  // TIOCMBIS is refused by a pty
  EXPECT_EQ(inportb(MSR) & 0xF0, 0xB0) << "no modem lines: reported as a ready three-wire link";
  EXPECT_TRUE(line->connected());
}

TEST_F(TtyLineTest, SecondOpenOfTheSameDeviceIsBusy) {
  open_line(pty.path);
  try {
    pc::TtyLine::open(pty.path, 2);
    FAIL() << "opened twice";
  } catch (const pc::LineError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(pty.path), std::string::npos) << what;
    EXPECT_NE(what.find("busy: in use by another program"), std::string::npos) << what;
  }
}

TEST_F(TtyLineTest, OpenFailuresNameTheDeviceAndTheReason) {
  TempDir dir;
  const std::string file = dir.path + "/regular";
  std::fclose(std::fopen(file.c_str(), "w"));
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {file, "not a tty"},
      {dir.path + "/missing", "no such device"},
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
  termios before = pty.attr();
  ::cfsetospeed(&before, B2400);
  ::cfsetispeed(&before, B2400);
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &before), 0);
  open_line(pty.path);
  program(12, 0x03);
  const termios programmed = pty.attr();
  ASSERT_EQ(::cfgetospeed(&programmed), B9600);
  line->release();
  line->release();  // idempotent
  const termios after = pty.attr();
  EXPECT_EQ(::cfgetospeed(&after), B2400);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  outportb(THR, 'x');                           // detached by release: goes nowhere
  auto again = pc::TtyLine::open(pty.path, 1);  // lock and exclusive mode given back
  EXPECT_TRUE(again->connected());
}

TEST_F(TtyLineTest, FourKilobytesAtFullSpeedArriveWithoutOverrun) {
  open_line(pty.path);
  open_com1();
  std::string burst;
  for (int i = 0; i < 4096; ++i) burst.push_back(static_cast<char>(i % 251));
  ASSERT_TRUE(pty.write_all(burst));
  EXPECT_TRUE(wait_until([] { return received_so_far().size() >= 4096; }));
  EXPECT_EQ(received_so_far(), burst);
  EXPECT_EQ(isr_log().overruns, 0);
}

// With the interrupt masked nobody drains RBR: the second byte overruns the
// first, as on the line.
TEST_F(TtyLineTest, MaskedPortOverruns) {
  open_line(pty.path);
  program(12, 0x03);
  outportb(0x3F9, 0x01);
  outportb(MCR, 0x0B);  // IMR bit 4 stays set: nobody drains RBR
  ASSERT_TRUE(pty.write_all("AB"));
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
    ::ioctl(pty.slave, FIONREAD, &n);
    return n;
  }
};

TEST_F(ThrottledLineTest, HeldBytesStayInTheKernelUntilThereIsRoom) {
  open_line(pty.path);
  open_com1();
  const std::string burst = "R0006E30\r\nD 03 295.50\r\n";
  ASSERT_TRUE(pty.write_all(burst));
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
  const std::string link = dir.path + "/port";
  ASSERT_EQ(::symlink(pty.path.c_str(), link.c_str()), 0);
  open_line(link);
  open_com1();
  ASSERT_TRUE(pty.write_all("waiting\r\n"));
  pty.close();
  EXPECT_TRUE(wait_until([&] { return !line->connected(); }));
}

// The adapter is unplugged (the pty master closes) and comes back under the
// same name (a symlink pointed at a fresh pty). While it is gone its path is
// looked for from whatever wait the program sleeps in, one without a bound
// too: about twice a second, never in a spin, and the wait that takes it
// again says so.
TEST_F(TtyLineTest, GoneAdapterIsReopenedWithItsSettings) {
  TempDir dir;
  const std::string link = dir.path + "/port";
  ASSERT_EQ(::symlink(pty.path.c_str(), link.c_str()), 0);
  open_line(link);
  open_com1();
  outportb(MCR, 0x0B);

  pty.close();
  ASSERT_TRUE(wait_until([&] { return !line->connected(); }));
  outportb(THR, 'x');  // dropped quietly while gone
  EXPECT_LE(serve_for(std::chrono::milliseconds(1200)), 6) << "the waits spun";
  EXPECT_FALSE(line->connected()) << "a pty whose master is gone stays gone";

  Pty replug;
  ASSERT_FALSE(replug.path.empty());
  const std::string fresh = dir.path + "/port.new";
  ASSERT_EQ(::symlink(replug.path.c_str(), fresh.c_str()), 0);
  ASSERT_EQ(::rename(fresh.c_str(), link.c_str()), 0);
  unsigned seen = 0;
  for (int waits = 0; !(seen & pc::waited::back) && waits < 3; ++waits)
    seen = pc::wait_point(nullptr, 0, -1);
  ASSERT_TRUE(seen & pc::waited::back) << "the wait without a bound did not take it again";
  ASSERT_TRUE(line->connected());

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
  const std::string link = dir.path + "/port";
  ASSERT_EQ(::symlink(pty.path.c_str(), link.c_str()), 0);
  open_line(link);
  open_com1();
  const std::string old_name = pty.path;
  pty.close();
  ASSERT_TRUE(wait_until([&] { return !line->connected(); }));

  Pty stranger;  // most likely given the old number
  ASSERT_FALSE(stranger.path.empty());
  const termios before = stranger.attr();
  serve_for(std::chrono::milliseconds(1200));  // two reopen attempts
  EXPECT_FALSE(line->connected()) << old_name << " came back as " << stranger.path;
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

// A link made anew (rename over the old one) names the same pty again.
void relink(const std::string& target, const std::string& link) {
  const std::string fresh = link + ".new";
  ::unlink(fresh.c_str());
  ASSERT_EQ(::symlink(target.c_str(), fresh.c_str()), 0);
  ASSERT_EQ(::rename(fresh.c_str(), link.c_str()), 0);
}

// A pty behind a link of its own.
struct LinkedPty {
  TempDir dir;
  Pty pty;
  std::string link = dir.path + "/port";
  LinkedPty() {
    EXPECT_FALSE(pty.path.empty());
    relink(pty.path, link);
  }
};

pc::DeviceIdentity identity_of(const std::string& path) {
  const auto id = pc::identify_device(path);
  EXPECT_TRUE(id) << path;
  return id ? *id : pc::DeviceIdentity{};
}

// The reopen is judged on the descriptor it opened, not on the name it
// looked at first: with the link flipped back and forth between a pty and
// something else (here /dev/ptmx, which opens as a terminal too), what is
// taken is only ever the pty, whatever moment the flip comes.
TEST(Reopen, ALinkFlippedDuringTheOpenIsNeverTakenForTheDevice) {
  LinkedPty linked;
  const Pty& good = linked.pty;
  const std::string& link = linked.link;
  const pc::DeviceIdentity was = identity_of(link);
  struct stat good_st {};
  ASSERT_EQ(::stat(good.path.c_str(), &good_st), 0);

  std::atomic<bool> done{false};
  std::thread flipper([&] {
    const std::string fresh = link + ".flip";
    for (int i = 0; !done; ++i) {
      ::unlink(fresh.c_str());
      if (::symlink(i % 2 ? "/dev/ptmx" : good.path.c_str(), fresh.c_str()) == 0)
        ::rename(fresh.c_str(), link.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  int taken = 0, wrong = 0;
  for (int i = 0; i < 3000; ++i) {
    auto d = pc::reopen_device(link, was);
    if (!d) continue;
    struct stat st {};
    ASSERT_EQ(::fstat(d->fd, &st), 0);
    if (st.st_rdev == good_st.st_rdev)
      ++taken;
    else
      ++wrong;
    EXPECT_EQ(d->identity.rdev, st.st_rdev);
    pc::give_back(d->fd, nullptr);
  }
  done = true;
  flipper.join();
  EXPECT_EQ(wrong, 0) << "opened something else than the pty (" << taken << " right)";
}

// The program's own terminal is never taken for the instrument's pty, even
// through a link made anew.
TEST(Reopen, TheProgramsOwnTerminalIsNeverTaken) {
  LinkedPty linked;
  Pty own, other;
  ASSERT_FALSE(own.path.empty() || other.path.empty());
  const std::string& link = linked.link;
  const pc::DeviceIdentity was = identity_of(link);

  const int saved_stdin = ::dup(STDIN_FILENO);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(::dup2(own.slave, STDIN_FILENO), STDIN_FILENO);  // own: the program's terminal
  relink(own.path, link);
  const termios before = own.attr();
  const auto refused = pc::reopen_device(link, was);
  relink(other.path, link);
  const auto taken = pc::reopen_device(link, was);
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);

  EXPECT_FALSE(refused) << "opened the program's own terminal";
  const termios after = own.attr();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  ASSERT_TRUE(taken) << "a pty behind a link made anew is taken";
  EXPECT_EQ(taken->identity.rdev, identity_of(other.path).rdev);
  pc::give_back(taken->fd, nullptr);
}

// What the first open records comes from the descriptor it holds.
TEST(Reopen, TheOpenDescriptorIsWhatIsIdentified) {
  LinkedPty linked;
  const std::string& link = linked.link;
  const pc::OpenedDevice d = pc::open_identified(link);
  struct stat st {}, ls {};
  ASSERT_EQ(::fstat(d.fd, &st), 0);
  ASSERT_EQ(::lstat(link.c_str(), &ls), 0);
  EXPECT_EQ(d.identity.rdev, st.st_rdev);
  EXPECT_TRUE(d.identity.pty);
  EXPECT_TRUE(d.identity.via_link);
  EXPECT_EQ(d.identity.link_ino, ls.st_ino);
  EXPECT_FALSE(pc::identity_known(d.identity)) << "behind a pty any program may answer";
  ::close(d.fd);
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
  const std::string link = dir.path + "/port";
  relink(pty.path, link);
  open_line(link);
  open_com1();
  g_hooks = 0;
  line->set_reopen_hook(reopen_hook);
  pty.close();
  ASSERT_TRUE(wait_until([&] { return !line->connected(); }));

  Pty other;
  termios cooked = other.attr();
  cooked.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(::tcsetattr(other.slave, TCSANOW, &cooked), 0);
  ASSERT_TRUE(other.write_all("early\n"));  // waiting before the reopen
  relink(other.path, link);
  ASSERT_TRUE(wait_until([&] { return line->connected(); }));
  EXPECT_EQ(line->reopens(), 1u);
  ASSERT_TRUE(wait_until([] { return received_so_far() == "early\n"; }));
  EXPECT_EQ(g_hooks, 1);
  EXPECT_FALSE(g_hook_known) << "a pty says nothing of what is behind it";
  EXPECT_EQ(g_seen_at_hook, "") << "bytes reached the handler before the hook";

  line->refuse(0);  // no reopen 0: nothing happens
  EXPECT_TRUE(line->connected());
  line->refuse(line->reopens());
  EXPECT_FALSE(line->connected()) << "given back at once";
  const termios given_back = other.attr();
  EXPECT_EQ(given_back.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO))
      << "the refused device's settings were not put back";
  auto elsewhere = pc::TtyLine::open(other.path, 2);  // unlocked
  elsewhere->release();

  serve_for(std::chrono::milliseconds(2600));
  EXPECT_FALSE(line->connected()) << "the refused device was taken again";
  Pty third;
  relink(third.path, link);
  ASSERT_TRUE(wait_until([&] { return line->connected(); }));
  EXPECT_EQ(line->reopens(), 2u);
  EXPECT_EQ(g_hooks, 2);
  line->refuse(1);  // an earlier reopen: the device open now stays
  outportb(THR, '!');
  EXPECT_EQ(third.read_byte(), '!');
  EXPECT_TRUE(line->connected());
}

TEST(SameDevice, OnlyWhatIsTheSameDeviceIsTakenAgain) {
  pc::DeviceIdentity pty_link;
  pty_link.pty = pty_link.via_link = true;
  pty_link.link_ino = 7;
  pty_link.link_ctime_ns = 100;
  pc::DeviceIdentity usb;
  usb.rdev = 1;
  usb.usb = true;
  usb.vendor = "0403";
  usb.product = "6001";
  usb.serial = "A1";
  usb.usb_port = "1-1.2";
  pc::DeviceIdentity builtin;
  builtin.rdev = 4;
  auto with = [](pc::DeviceIdentity id, auto change) {
    change(id);
    return id;
  };
  struct Case {
    const char* what;
    pc::DeviceIdentity was, now;
    bool same;
  } cases[] = {
      {"pty named directly", with(pty_link, [](auto& i) { i.via_link = false; }),
       with(pty_link, [](auto& i) { i.via_link = false; }), false},
      {"pty link unchanged", pty_link, pty_link, false},
      {"pty link made anew", pty_link, with(pty_link, [](auto& i) { i.link_ino = 8; }), true},
      {"pty link rewritten in place", pty_link, with(pty_link, [](auto& i) { i.link_ctime_ns = 200; }), true},
      {"usb same serial, other port", usb, with(usb, [](auto& i) { i.usb_port = "1-3"; i.rdev = 2; }), true},
      {"usb other serial", usb, with(usb, [](auto& i) { i.serial = "B2"; }), false},
      {"usb other product", usb, with(usb, [](auto& i) { i.product = "6015"; }), false},
      {"usb no serial, same port", with(usb, [](auto& i) { i.serial = ""; }),
       with(usb, [](auto& i) { i.serial = ""; }), true},
      {"usb no serial, other port", with(usb, [](auto& i) { i.serial = ""; }),
       with(usb, [](auto& i) { i.serial = ""; i.usb_port = "1-3"; }), false},
      {"usb replaced by a pty", usb, pty_link, false},
      {"built-in port, same number", builtin, builtin, true},
      {"built-in port, other number", builtin, with(builtin, [](auto& i) { i.rdev = 5; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(pc::same_device(c.was, c.now), c.same) << c.what;
  // Only an adapter with a serial number says by itself which one it is.
  EXPECT_TRUE(pc::identity_known(usb));
  EXPECT_FALSE(pc::identity_known(with(usb, [](auto& i) { i.serial = ""; })));
  EXPECT_FALSE(pc::identity_known(pty_link));
  EXPECT_FALSE(pc::identity_known(builtin));
}

TEST(SameDevice, APtyIsKnownAsOne) {
  Pty p;
  ASSERT_FALSE(p.path.empty());
  const auto id = pc::identify_device(p.path);
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->pty);
  EXPECT_FALSE(id->via_link);
  EXPECT_FALSE(pc::identify_device("/nonexistent/port"));
}

TEST(ComDevice, EnvironmentOrDefault) {
  const char* saved1 = std::getenv("TAMBRIXOLE_COM1");
  const char* saved2 = std::getenv("TAMBRIXOLE_COM2");
  const std::string keep1 = saved1 ? saved1 : "", keep2 = saved2 ? saved2 : "";
  const struct {
    const char* com1;
    const char* com2;
    std::string expect1, expect2;
  } cases[] = {
      {nullptr, nullptr, "/dev/ttyS0", "/dev/ttyS1"},
      {"/dev/ttyUSB0", nullptr, "/dev/ttyUSB0", "/dev/ttyS1"},
      {nullptr, "sim-link", "/dev/ttyS0", "sim-link"},
  };
  for (const auto& c : cases) {
    if (c.com1)
      ::setenv("TAMBRIXOLE_COM1", c.com1, 1);
    else
      ::unsetenv("TAMBRIXOLE_COM1");
    if (c.com2)
      ::setenv("TAMBRIXOLE_COM2", c.com2, 1);
    else
      ::unsetenv("TAMBRIXOLE_COM2");
    EXPECT_EQ(pc::com_device(1), c.expect1);
    EXPECT_EQ(pc::com_device(2), c.expect2);
  }
  if (saved1)
    ::setenv("TAMBRIXOLE_COM1", keep1.c_str(), 1);
  else
    ::unsetenv("TAMBRIXOLE_COM1");
  if (saved2)
    ::setenv("TAMBRIXOLE_COM2", keep2.c_str(), 1);
  else
    ::unsetenv("TAMBRIXOLE_COM2");
}

}  // namespace
