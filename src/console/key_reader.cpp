#include "key_reader.h"

#include "events.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace console {

void FdKeyReader::take(std::deque<unsigned char>& out) {
  if (!ended_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      unsigned char buf[256];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0)
        out.insert(out.end(), buf, buf + n);
      else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        ended_ = true;
    }
  }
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
