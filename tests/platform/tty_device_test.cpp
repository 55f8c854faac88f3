/*
 * Checks how a serial device is told apart from others: what is recorded when it is opened, when a
 * device seen later counts as the same one, and which path stands for a COM number. The reopen
 * tests run on real ptys behind a symlink and compare the recorded device number with one from a
 * separate stat call. The same-device table opens nothing and works on identities filled in by
 * hand. Tests that change stdin or the environment put them back.
 */
#include "tty_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "linked_pty.h"
#include "tty_line.h"

namespace {

using pc_test::LinkedPty;
using pc_test::relink;
using testing_support::Pty;
using testing_support::TempDir;

// A path that cannot be identified fails the test but does not stop it, since a gtest ASSERT
// cannot be used in a function that returns a value; the caller goes on with an empty identity.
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
  // Taken before the flipping starts. Each flip puts a new symlink in place, which is what lets a
  // pty be accepted again; behind an unchanged link it would be refused.
  const pc::DeviceIdentity was = identity_of(link);
  struct stat good_st {};
  ASSERT_EQ(::stat(good.path.c_str(), &good_st), 0);

  std::atomic<bool> done{false};
  std::thread flipper([&] {
    const std::string fresh = link + ".flip";
    for (int i = 0; !done; ++i) {
      ::unlink(fresh.c_str());
      // Even rounds point at the pty, odd ones at /dev/ptmx. The new link is built under a spare
      // name and renamed over the old one in a single step, so the name never goes missing while
      // the main thread opens it.
      if (::symlink(i % 2 ? "/dev/ptmx" : good.path.c_str(), fresh.c_str()) == 0)
        ::rename(fresh.c_str(), link.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  int taken = 0, wrong = 0;
  for (int i = 0; i < 3000; ++i) {
    auto d = pc::reopen_device(link, was);
    // A refusal is a valid outcome, as the open may have met /dev/ptmx. Only what was really
    // handed over is counted.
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
  // The same recorded identity and another new link, but a pty that is not stdin: this one is
  // accepted, which shows that the refusal above came from the terminal and not from the link.
  const auto taken = pc::reopen_device(link, was);
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);

  // Checked only after stdin is restored, so that a fatal check returning early does not leave the
  // pty in its place.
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
  struct stat st {
  }, ls{};
  ASSERT_EQ(::fstat(d.fd, &st), 0);
  // lstat looks at the link itself, where fstat above gave the pty behind it; the identity holds
  // numbers from both.
  ASSERT_EQ(::lstat(link.c_str(), &ls), 0);
  EXPECT_EQ(d.identity.rdev, st.st_rdev);
  EXPECT_TRUE(d.identity.pty);
  EXPECT_TRUE(d.identity.via_link);
  EXPECT_EQ(d.identity.link_ino, ls.st_ino);
  EXPECT_FALSE(pc::identity_known(d.identity)) << "behind a pty any program may answer";
  ::close(d.fd);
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
      {"usb same serial, other port", usb,
       with(usb,
            [](auto& i) {
              // Port and device number both change, 1-1.2 to 1-3 and 1 to 2, yet vendor, product
              // and serial number match and that is enough.
              i.usb_port = "1-3";
              i.rdev = 2;
            }),
       true},
      {"usb other serial", usb, with(usb, [](auto& i) { i.serial = "B2"; }), false},
      {"usb other product", usb, with(usb, [](auto& i) { i.product = "6015"; }), false},
      {"usb no serial, same port", with(usb, [](auto& i) { i.serial = ""; }),
       with(usb, [](auto& i) { i.serial = ""; }), true},
      {"usb no serial, other port", with(usb, [](auto& i) { i.serial = ""; }),
       with(usb,
            [](auto& i) {
              // With no serial number the port has to decide, and 1-3 is not 1-1.2.
              i.serial = "";
              i.usb_port = "1-3";
            }),
       false},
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
  // Copied at once, because setenv and unsetenv may change or free the text getenv points to.
  const std::string keep1 = saved1 ? saved1 : "", keep2 = saved2 ? saved2 : "";
  // A null entry means the variable is unset. The third row shows that a value is handed back as
  // it stands, with no /dev/ put in front.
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
  // The pointer now tells only whether the variable was set; the text comes from the copy. A
  // variable that was set but empty is thus set again, not removed.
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
