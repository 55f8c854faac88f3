// Keys from a descriptor.
//
//   FdKeyReader(fd, decode)
//                    take(out, seen) appends the keys waiting on FD now,
//                    after a look of its own (a poll that does not wait)
//                    unless SEEN: a wait has just seen FD ready. From a
//                    terminal (DECODE) its key sequences become PC keys
//                    (key_decoder.h); an ESC with nothing after it is given
//                    the escape delay to be followed, so take() may wait that
//                    long. Otherwise (a file or a pipe) bytes are keys one by
//                    one, as they are, and take() never waits. at_end() is
//                    true from end of input on (read gives 0 or fails); the
//                    console then turns each wait for a key into ESC
//                    (console.h). An end is a read of 0, a failed read, or
//                    a poll that reports a hang-up or an error with nothing
//                    to read. poll_fd() is what to sleep on: -1 once input
//                    has ended, so an ended input never wakes a wait.
//                    stop_reading(): no keys are read any more (no
//                    keyboard): nothing is taken, poll_fd() is -1, and the
//                    input is never looked at, so it cannot end either.
//   TtyKeyMode(fd)   for a terminal on FD read without a terminal backend:
//                    single keys without echo (ICANON, ECHO, ICRNL off; ISIG
//                    kept, so Ctrl-C stays SIGINT); restore() puts the saved
//                    settings back (also on destruction).
// The reader does not own FD.
#pragma once

#include <termios.h>

#include <deque>

#include "key_decoder.h"

namespace console {

// How long an ESC from a terminal waits for the rest of its key. A sequence
// from the terminal arrives far faster; a person typing ESC and then a key
// never does.
constexpr int escape_delay_ms = 25;

class FdKeyReader {
 public:
  explicit FdKeyReader(int fd, bool decode = false) : fd_(fd), decode_(decode) {}
  void take(std::deque<unsigned char>& out, bool seen = false);
  bool at_end() const { return ended_; }
  int poll_fd() const { return ended_ || stopped_ ? -1 : fd_; }
  void stop_reading() { stopped_ = true; }

 private:
  // Reads what is waiting, after up to WAIT_MS for it; false when nothing came.
  bool read_some(std::deque<unsigned char>& out, int wait_ms);
  // Reads FD, which a poll has seen ready; false when nothing came.
  bool read_ready(std::deque<unsigned char>& out);

  int fd_;
  bool decode_;
  bool ended_ = false;
  bool stopped_ = false;
  KeyDecoder decoder_;
};

class TtyKeyMode {
 public:
  explicit TtyKeyMode(int fd);
  ~TtyKeyMode() { restore(); }
  TtyKeyMode(const TtyKeyMode&) = delete;
  TtyKeyMode& operator=(const TtyKeyMode&) = delete;
  void restore();

 private:
  int fd_;
  bool active_ = false;
  termios saved_{};
};

}  // namespace console
