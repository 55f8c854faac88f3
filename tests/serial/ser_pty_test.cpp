// The driver behind a real pty: bytes written on the master side arrive on
// the tty line's receiver thread and reach SERISR as interrupts there.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "scripted_line.h"
#include "ser.h"
#include "test_console.h"
#include "tty_line.h"

namespace {

bool wait_for(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

// The main program reads while another thread delivers: every line arrives
// whole and in order (the suite runs this under ThreadSanitizer too).
TEST(SerConcurrency, ReaderKeepsUpWithInterruptsOnAnotherThread) {
  console::TestConsole con;
  pc::board().reset();
  pc::ScriptedLine line;
  pc::board().attach_line(1, &line);
  OPENSER(1);
  constexpr int kLines = 3000;
  std::atomic<int> sent{0};
  std::thread feeder([&] {
    for (int i = 0; i < kLines; ++i) {
      // Stay below the ring's size so that nothing is dropped.
      while (INLINCNT > 20) std::this_thread::yield();
      line.feed("L" + std::to_string(i) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n"));
      ++sent;
    }
  });
  std::vector<std::string> got;
  while (static_cast<int>(got.size()) < kLines) {
    if (INLINCNT > 0) got.push_back(READLNSER().str());
    else std::this_thread::yield();
  }
  feeder.join();
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], "L" + std::to_string(i));
  EXPECT_EQ(INLINCNT, 0);
  CLOSESER(1);
  pc::board().attach_line(1, nullptr);
}

}  // namespace
