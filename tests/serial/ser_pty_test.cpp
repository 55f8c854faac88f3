// The driver behind a real pty: bytes written on the master side are read
// at the program's wait points and reach SERISR as interrupts there.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "board.h"
#include "ser.h"
#include "test_console.h"
#include "tty_line.h"
#include "wait_point.h"

namespace {

// Waits at the program's wait point until COND holds (at most 10 s).
bool wait_for(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pc::wait_point(nullptr, 0, 1);
  }
  return true;
}

TEST(SerPty, LinesFromTheMasterSideReachReadlnser) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  console::TestConsole con;
  pc::board().reset();
  {
    auto tty = pc::TtyLine::open(name, 1);
    pc::board().attach_line(1, tty.get());
    OPENSER(1);

    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);

    const std::string bytes = "AB\r\nCD\nD 03 295.50 4999.8758E9D\r\n";
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(wait_for([] { return INLINCNT >= 3; }));
    EXPECT_EQ(READLNSER().str(), "AB");
    EXPECT_EQ(READLNSER().str(), "CD");
    EXPECT_EQ(READLNSER().str(), "D 03 295.50 4999.8758E9D");
    EXPECT_EQ(INLINCNT, 0);

    WRITELNSER("?C7BC");
    std::string got;
    ASSERT_TRUE(wait_for([&] {
      char buf[64];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      return got.size() >= 6;
    }));
    EXPECT_EQ(got, "?C7BC\r");

    CLOSESER(1);
    pc::board().attach_line(1, nullptr);
  }
  close(slave);
  close(master);
}

}  // namespace
