// Keys from a descriptor that is not decoded as a terminal's key sequences.
//
//   FdKeyReader(fd)  take(out) appends the bytes waiting on FD now, as they
//                    are, without blocking. at_end() is true from end of input
//                    on (read gives 0 or fails); the console then turns each
//                    wait for a key into ESC (console.h). poll_fd() is what to
//                    sleep on (-1 once input has ended).
//   TtyKeyMode(fd)   for a terminal on FD read without a terminal backend:
//                    single keys without echo (ICANON, ECHO, ICRNL off; ISIG
//                    kept, so Ctrl-C stays SIGINT); restore() puts the saved
//                    settings back (also on destruction).
// The reader does not own FD.
#pragma once

#include <termios.h>

#include <deque>

namespace console {

class FdKeyReader {
 public:
  explicit FdKeyReader(int fd) : fd_(fd) {}
  void take(std::deque<unsigned char>& out);
  bool at_end() const { return ended_; }
  int poll_fd() const { return ended_ ? -1 : fd_; }

 private:
  int fd_;
  bool ended_ = false;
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
