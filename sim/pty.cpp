/*
 * Opens a pty master, makes its slave usable, sets the line raw and the master non-blocking; a
 * step that fails throws, and the UniqueFd members close what was opened.
 */
#include "pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>

#include <cerrno>
#include <system_error>

namespace sim {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

PtyPort::PtyPort(bool hold_slave) {
  master_ = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master_) fail("posix_openpt");
  if (::grantpt(master_.get()) != 0) fail("grantpt");
  if (::unlockpt(master_.get()) != 0) fail("unlockpt");
  char name[256];
  if (::ptsname_r(master_.get(), name, sizeof name) != 0) fail("ptsname_r");
  slave_path_ = name;

  if (hold_slave) {
    slave_ = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave_) fail("open pty slave");
  }
  // Without a held slave the settings go through the master: opening the slave just for them and
  // closing it again would itself cause a hangup.
  const int settings_fd = hold_slave ? slave_.get() : master_.get();
  termios t{};
  if (::tcgetattr(settings_fd, &t) != 0) fail("tcgetattr");
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B9600);
  ::cfsetospeed(&t, B9600);
  if (::tcsetattr(settings_fd, TCSANOW, &t) != 0) fail("tcsetattr");

  const int flags = ::fcntl(master_.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl");
}

}  // namespace sim
