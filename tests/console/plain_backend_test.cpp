#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "console.h"
#include "plain_backend.h"

namespace {

// A console on the plain backend writing into memory, keys from a pipe.
class PlainTest : public ::testing::Test {
 protected:
  PlainTest() {
    out_ = open_memstream(&buf_, &size_);
    EXPECT_EQ(pipe(keys_), 0);
    con_ = std::make_unique<console::Console>(std::make_unique<console::PlainBackend>(out_, keys_[0]));
  }
  ~PlainTest() override {
    con_.reset();
    std::fclose(out_);
    std::free(buf_);
    close(keys_[0]);
    if (keys_[1] >= 0) close(keys_[1]);
  }
  // What has reached the stream (it is flushed where the program waits).
  std::string log() const { return std::string(buf_, size_); }
  console::Screen& s() { return con_->screen(); }
  void end_of_keys() {
    close(keys_[1]);
    keys_[1] = -1;
  }

  char* buf_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* out_;
  int keys_[2] = {-1, -1};
  std::unique_ptr<console::Console> con_;
};

TEST_F(PlainTest, TheMonitorScreenBecomesALog) {
  s().write("TAMBRIXOLE MONITOR");  // title, no line end
  s().goto_xy(1, 25);
  s().write("ESC ends");  // footer
  s().set_window(1, 3, 79, 23);
  s().write("D 01 295.50");
  s().end_line();
  s().write("bad \x01\x1b\x7f\xff line  ");
  s().write("\r\n");
  s().write(std::string(85, 'w'));  // wraps at column 79
  s().end_line();
  s().goto_xy(20, 10);
  s().write("PRESS ANY KEY TO CONTINUE");  // no line end before the wait
  con_->delay_ms(0);
  const std::string before_shutdown = log();
  con_->shutdown();
  EXPECT_EQ(before_shutdown,
            "TAMBRIXOLE MONITOR\n"
            "ESC ends\n"
            "D 01 295.50\n"
            "bad .... line\n" +
                std::string(79, 'w') + "\n" + std::string(6, 'w') + "\n" + std::string(19, ' ') +
                "PRESS ANY KEY TO CONTINUE");  // the open line, as far as it goes
  EXPECT_EQ(log(), before_shutdown + "\n");
}

// Rows are mapped eight bytes at a time where they can: every kind of byte,
// at every column, must still come out as itself or as '.'.
TEST_F(PlainTest, EveryByteAtEveryColumnIsLoggedAsItselfOrAsADot) {
  const unsigned char bytes[] = {0x00, 0x01, 0x1B, 0x1F, ' ', '!', 'z', 0x7E, 0x7F, 0x80, 0x9F, 0xA0, 0xDF, 0xFF};
  std::string want;
  for (int x = 1; x <= 80; ++x)
    for (const unsigned char b : bytes) {
      const std::string row = std::string(static_cast<std::size_t>(x - 1), 'a') + static_cast<char>(b);
      s().write(row + std::string(static_cast<std::size_t>(80 - x), ' '));  // fills the row: wraps
      std::string line = row.substr(0, row.size() - 1) + (b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
      line.erase(line.find_last_not_of(' ') + 1);
      want += line + "\n";
    }
  con_->shutdown();
  EXPECT_EQ(log(), want);
}

TEST_F(PlainTest, WritesReachTheStreamAtWaitPoints) {
  s().write("one");
  s().end_line();
  EXPECT_EQ(log(), "");                          // buffered until the program waits
  console::set_idle_probe([] { return true; });  // draw, but do not sleep
  EXPECT_FALSE(con_->key_avail());
  console::set_idle_probe(nullptr);
  EXPECT_EQ(log(), "one\n");
  s().write("two");
  s().end_line();
  con_->delay_ms(0);
  EXPECT_EQ(log(), "one\ntwo\n");
}

TEST_F(PlainTest, AnOpenLineIsWrittenAtEachWaitAndEndedOnce) {
  s().write("Enter value: ");
  con_->delay_ms(0);
  s().write("42");
  con_->delay_ms(0);
  EXPECT_EQ(log(), "Enter value: 42");  // a trailing blank waits for what follows it
  s().write(
      "\r"
      "Enter VALUE");  // changed in place: the line starts again
  con_->delay_ms(0);
  s().end_line();
  s().write("next");
  s().end_line();
  con_->shutdown();
  EXPECT_EQ(log(), "Enter value: 42\nEnter VALUE: 42\nnext\n");
}

TEST_F(PlainTest, RewritingARowInPlaceLogsItWhenTheCursorLeaves) {
  s().goto_xy(1, 5);
  s().write("CH 1");
  s().goto_xy(10, 5);  // same row: the line is still open
  s().write("295.50");
  s().goto_xy(1, 6);
  s().goto_xy(1, 7);  // nothing written on row 6
  s().write("CH 2");
  s().write("\r");
  s().write("ch");  // overwritten before the line ends
  s().clear_window();
  con_->shutdown();
  EXPECT_EQ(log(), "CH 1     295.50\nch 2\n");
}

TEST_F(PlainTest, KeysFromStdinThenEscAtEveryWait) {
  ASSERT_EQ(write(keys_[1], "y\r", 2), 2);
  end_of_keys();
  EXPECT_TRUE(con_->key_avail());
  EXPECT_EQ(con_->read_key(), 'y');
  EXPECT_EQ(con_->read_key(), '\r');
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(con_->key_avail());  // an ESC is due from the next check on
    EXPECT_TRUE(con_->key_avail());
    EXPECT_EQ(con_->read_key(), 0x1B);
    EXPECT_EQ(con_->read_key(), 0x1B);  // a read never waits at the end
  }
}

// Headless: what waits on stdin never wakes the console and is never read,
// so a stdin that is always readable (/dev/null under a service manager)
// costs nothing.
TEST_F(PlainTest, HeadlessNeitherPollsNorReadsStdin) {
  ASSERT_EQ(write(keys_[1], "ab", 2), 2);
  EXPECT_EQ(con_->backend()->wait(0, pc::waited::keys) & pc::waited::keys, pc::waited::keys);
  con_->set_headless(true);
  EXPECT_EQ(con_->backend()->wait(0, pc::waited::keys) & pc::waited::keys, 0u);
  end_of_keys();
  EXPECT_EQ(con_->backend()->wait(0, pc::waited::keys) & pc::waited::keys, 0u) << "nor its end";
  con_->request_stop();
  EXPECT_TRUE(con_->key_avail());
  EXPECT_EQ(con_->read_key(), 0x1B);
  EXPECT_FALSE(con_->take_pressed_key());
  char buf[4];
  EXPECT_EQ(read(keys_[0], buf, sizeof buf), 2) << "the keys were left where they were";
}

}  // namespace
