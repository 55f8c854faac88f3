#include "key_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "eintr.h"
#include "signals.h"
#include "wait_point.h"

namespace console {

bool FdKeyReader::read_some(std::deque<unsigned char>& out, int wait_ms) {
  if (ended_ || stopped_) return false;
  pollfd p{fd_, POLLIN, 0};
  // A look at the keys, or the escape delay.
  if (pc::poll_ms(&p, 1, wait_ms) <= 0) return false;
  if (!(p.revents & POLLIN)) {
    // A hang-up, an error or a closed descriptor with nothing to read: the
    // input is over, and would only make every later wait return at once.
    ended_ = true;
    return false;
  }
  return read_ready(out);
}

// A descriptor a poll saw ready never blocks the read: it has bytes, or it
// has ended (0), failed or been closed (an error), and then the input is
// over.
bool FdKeyReader::read_ready(std::deque<unsigned char>& out) {
  if (ended_ || stopped_) return false;
  unsigned char buf[256];
  const ssize_t n = pc::retry_eintr([&] { return ::read(fd_, buf, sizeof buf); });
  if (n > 0) {
    if (decode_)
      decoder_.feed(buf, static_cast<std::size_t>(n), out);
    else
      out.insert(out.end(), buf, buf + n);
    return true;
  }
  if (n == 0 || (errno != EAGAIN && errno != EINTR)) ended_ = true;
  return false;
}

void FdKeyReader::take(std::deque<unsigned char>& out, bool seen) {
  if (seen)
    read_ready(out);
  else
    read_some(out, 0);
  // An ESC at the end of what came: the rest of its key, if any, follows at once.
  while (decoder_.pending())
    if (!read_some(out, escape_delay_ms)) decoder_.expire(out);
}

TtyKeyMode::TtyKeyMode(int fd) : fd_(fd) {
  if (tcgetattr(fd_, &saved_) != 0) return;
  termios t = saved_;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);  // Enter stays CR, as on the PC
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  pc::crash_restore_termios(fd_, &saved_);
  active_ = tcsetattr(fd_, TCSANOW, &t) == 0;
}

void TtyKeyMode::restore() {
  if (!active_) return;
  active_ = false;
  tcsetattr(fd_, TCSANOW, &saved_);
  pc::crash_restore_termios(fd_, nullptr);
}

}  // namespace console
