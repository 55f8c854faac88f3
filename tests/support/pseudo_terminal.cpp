/*
 * Opens a pseudo-terminal pair and moves bytes through its master side under time limits. The
 * constructor opens the master, then the slave, then applies the options; if either side fails it
 * closes what it has and leaves path empty, so callers check path first.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testing_support {

Pty::Pty(PtyOptions options) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char* name =
      master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
  if (name) slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    close();
    return;
  }
  path = name;
  if (options.nonblocking_master) ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  if (options.raw) {
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
  }
  if (options.rows || options.columns) {
    winsize ws{};
    ws.ws_row = options.rows;
    ws.ws_col = options.columns;
    ::ioctl(slave, TIOCSWINSZ, &ws);
  }
}

Pty::~Pty() { close(); }

void Pty::close() {
  if (master >= 0) ::close(master);
  if (slave >= 0) ::close(slave);
  // The -1 makes a second call do nothing, as when the destructor follows a test's own close; the
  // old numbers may belong to other files by then.
  master = slave = -1;
}

termios Pty::attr() const {
  termios t{};
  ::tcgetattr(slave, &t);
  return t;
}

bool Pty::write_all(const std::string& data, std::chrono::milliseconds limit) const {
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (done < data.size()) {
    const ssize_t n = ::write(master, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Waits in slices of at most 100 ms so the deadline is looked at again even when no room
    // appears: on a nonblocking master, a 300 ms limit gives up at about 400 ms.
    pollfd p{master, POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
  return true;
}

std::optional<char> Pty::read_byte(std::chrono::milliseconds limit) const {
  pollfd p{master, POLLIN, 0};
  char c;
  if (::poll(&p, 1, static_cast<int>(limit.count())) == 1 && ::read(master, &c, 1) == 1) return c;
  return std::nullopt;
}

}  // namespace testing_support
