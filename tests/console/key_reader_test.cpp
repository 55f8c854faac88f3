/*
 * Runs the descriptor-based key reader against real pipes, a pseudo-terminal and /dev/null,
 * checking the bytes it takes, when it reports the end and which descriptor it offers for polling.
 * Without decoding, bytes come through unchanged; with the second constructor argument true, they
 * come out as PC key bytes. Most tests write to a Pipe first and then call take(), which returns
 * what that one call delivered.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>

#include "key_reader.h"

namespace {

// Owns both ends of a pipe. Tests declare it before the reader, so the descriptor outlives the
// reader using it.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    close_write();
    close(fds_[0]);
  }
  int read_fd() const { return fds_[0]; }
  void write(const std::string& s) {
    ASSERT_EQ(::write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void close_write() {
    if (fds_[1] >= 0) close(fds_[1]);
    // Marks the end as closed, so the destructor does not close the same number again after a test
    // has done so.
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

std::string take(console::FdKeyReader& reader) {
  std::deque<unsigned char> out;
  reader.take(out);
  return std::string(out.begin(), out.end());
}

TEST(FdKeyReader, BytesAsTheyAreThenTheEnd) {
  Pipe p;
  console::FdKeyReader reader(p.read_fd());
  EXPECT_EQ(take(reader), "");  // nothing yet: no wait, no key
  EXPECT_EQ(reader.poll_fd(), p.read_fd());
  // The length is given because the text holds a NUL, at which a plain literal would stop.
  p.write(std::string("a\x1b[A\r\x7f\0\xff", 8));
  EXPECT_EQ(take(reader), std::string("a\x1b[A\r\x7f\0\xff", 8));  // no decoding
  p.write("z");
  p.close_write();
  EXPECT_EQ(take(reader), "z");
  // Data and end are seen by separate calls: the first take() returns "z", and only the next,
  // finding nothing more, sets at_end().
  EXPECT_FALSE(reader.at_end());
  EXPECT_EQ(take(reader), "");
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(reader.poll_fd(), -1);  // nothing left to sleep on
}

TEST(FdKeyReader, DecodingGivesALoneEscTheEscapeDelayAndNoMore) {
  const struct {
    const char* name;
    std::string sent;
    std::string want;
  } cases[] = {
      {"lone ESC", "\x1b", "\x1b"},
      {"Alt+x is one key", "\x1bx", std::string("\0\x2d", 2)},
      {"Up", "\x1b[A", std::string("\0\x48", 2)},
  };
  for (const auto& c : cases) {
    Pipe p;
    console::FdKeyReader reader(p.read_fd(), true);
    p.write(c.sent);
    // The write end is still open here, so a lone ESC is decided by the delay and not by the end
    // of input.
    EXPECT_EQ(take(reader), c.want) << c.name;
  }
  Pipe ended;
  console::FdKeyReader reader(ended.read_fd(), true);
  ended.write("\x1b");
  ended.close_write();
  EXPECT_EQ(take(reader), "\x1b");  // the end decides the ESC too
}

// Every way an input ends takes it out of the poll set at once, so no wait
// is woken by it again.
TEST(FdKeyReader, EveryEndLeavesThePollSet) {
  const struct {
    const char* name;
    std::function<int()> open;  // a descriptor at its end
  } cases[] = {
      {"/dev/null", [] { return ::open("/dev/null", O_RDONLY); }},
      {"a pipe whose writer has gone",
       [] {
         int p[2];
         EXPECT_EQ(pipe(p), 0);
         close(p[1]);
         return p[0];
       }},
      {"a terminal that hung up (pty master closed)",
       [] {
         int master = -1, slave = -1;
         EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
         close(master);
         return slave;
       }},
      {"a closed descriptor",
       [] {
         const int fd = ::open("/dev/null", O_RDONLY);
         close(fd);
         return fd;
       }},
  };
  for (const auto& c : cases) {
    const int fd = c.open();
    // Both modes get the same descriptor, one after the other, as an end once reached stays there.
    for (bool decode : {false, true}) {
      console::FdKeyReader reader(fd, decode);
      EXPECT_EQ(take(reader), "") << c.name;
      EXPECT_TRUE(reader.at_end()) << c.name;
      EXPECT_EQ(reader.poll_fd(), -1) << c.name;
    }
    close(fd);
  }
}

// Without a keyboard the input is never read or polled, whatever waits in it.
TEST(FdKeyReader, StoppedReaderLeavesItsInputAlone) {
  Pipe p;
  console::FdKeyReader reader(p.read_fd());
  p.write("kept");
  reader.stop_reading();
  EXPECT_EQ(reader.poll_fd(), -1);
  EXPECT_EQ(take(reader), "");
  p.close_write();
  EXPECT_EQ(take(reader), "");
  EXPECT_FALSE(reader.at_end()) << "a stopped reader never looks, so it never sees the end";
  char buf[8];
  // The writer is closed, so this read cannot block even if the bytes were gone; it would return 0
  // instead of 4.
  EXPECT_EQ(read(p.read_fd(), buf, sizeof buf), 4) << "the bytes are still there";
}

}  // namespace
