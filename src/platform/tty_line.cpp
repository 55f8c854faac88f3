#include "tty_line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "eintr.h"
#include "signals.h"
#include "wait_point.h"

namespace pc {

namespace {

using namespace std::chrono_literals;

constexpr auto retry_period = 500ms;       // looking for a gone adapter
constexpr auto transmit_patience = 100ms;  // a full output buffer
constexpr auto refused_pause = 2s;         // a device refused is not asked again sooner

// What one read takes at most: the tty layer's own guaranteed buffer.
constexpr std::size_t read_size = 4096;

}  // namespace

std::string com_device(int com) {
  const char* name = com == 2 ? "TAMBRIXOLE_COM2" : "TAMBRIXOLE_COM1";
  const char* value = std::getenv(name);
  if (value && *value) return value;
  return com == 2 ? "/dev/ttyS1" : "/dev/ttyS0";
}

std::unique_ptr<TtyLine> TtyLine::open(const std::string& path, int com) {
  if (com != 1 && com != 2)
    throw LineError("cannot open serial port " + path + ": COM" + std::to_string(com) + " does not exist");
  OpenedDevice opened = open_identified(path);
  lock_device(opened.fd, path);
  termios saved{};
  if (::tcgetattr(opened.fd, &saved) != 0) {
    const int err = errno;
    give_back(opened.fd, nullptr);
    throw LineError("cannot open serial port " + path + ": " + std::strerror(err));
  }
  crash_restore_termios(opened.fd, &saved);
  configure(opened.fd, std::nullopt);
  return std::unique_ptr<TtyLine>(new TtyLine(path, com, opened.fd, saved, opened.identity));
}

TtyLine::TtyLine(std::string path, int com, int fd, const termios& saved, DeviceIdentity identity)
    : path_(std::move(path)), com_(com), fd_(fd), saved_(saved), identity_(std::move(identity)) {}

TtyLine::~TtyLine() { release(); }

void TtyLine::release() {
  if (released_) return;
  released_ = true;
  board().detach_line(com_, this);
  if (fd_ >= 0) {
    crash_restore_termios(fd_, nullptr);
    give_back(fd_, &saved_);
  }
  fd_ = -1;
}

// The budget is asked once per wait point: nothing the program does can
// change the ring between the poll and the read that follows it. With a
// budget of 0 the device is still polled, for a hang-up (POLLHUP is reported
// without being asked for).
WaitRequest TtyLine::wait_request() {
  if (fd_ < 0) return {-1, 0, true, next_look_};
  budget_ = receive_budget();
  return {fd_, static_cast<short>(budget_ > 0 ? POLLIN : 0), false, {}};
}

unsigned TtyLine::serve(short revents) {
  if (fd_ < 0) return try_reopen();
  if (revents & POLLIN) {
    std::uint8_t buf[read_size];
    const std::size_t want = std::min(budget_, sizeof buf);
    const ssize_t n = retry_eintr([&] { return ::read(fd_, buf, want); });
    if (n > 0) {
      board().receive(com_, buf, static_cast<std::size_t>(n));
      return waited::line;
    }
    if (n < 0 && errno == EAGAIN) return 0;
    mark_gone();  // 0 bytes, EIO: the adapter has gone
  } else if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    mark_gone();
  }
  return 0;
}

// Closing at once releases the device, so a replugged adapter comes back
// under the same name.
void TtyLine::mark_gone() {
  if (fd_ >= 0) {
    crash_restore_termios(fd_, nullptr);
    ::close(fd_);
  }
  fd_ = -1;
  next_look_ = clock::now() + retry_period;
}

// Only the same device is taken again (reopen_device): a stranger's pty
// that got the old number, or another adapter plugged into its place, is
// left alone, not even opened; what is opened is judged again on its
// descriptor, so a link swapped between the look and the open is not taken.
unsigned TtyLine::try_reopen() {
  next_look_ = clock::now() + retry_period;
  std::optional<OpenedDevice> d = reopen_device(path_, identity_);
  if (!d) return 0;
  termios saved{};
  if (::tcgetattr(d->fd, &saved) != 0) {
    give_back(d->fd, nullptr);
    return 0;
  }
  configure(d->fd, settings_);
  pc::set_modem_lines(d->fd, dtr_, rts_);
  saved_ = saved;
  identity_ = d->identity;
  fd_ = d->fd;
  crash_restore_termios(fd_, &saved_);
  // Told before the first byte from the device is read.
  ++reopens_;
  if (reopen_hook_) reopen_hook_(identity_known(identity_));
  return waited::back;
}

// Its identity stays the one to compare with, so a pty is taken again only
// through a link made after this one.
void TtyLine::refuse(std::uint64_t reopen) {
  if (reopen == 0 || released_ || reopen != reopens_ || fd_ < 0) return;
  crash_restore_termios(fd_, nullptr);
  give_back(fd_, &saved_);
  fd_ = -1;
  next_look_ = clock::now() + refused_pause;
}

void TtyLine::transmit(std::uint8_t byte) {
  if (fd_ < 0) return;  // gone: the byte is lost on the wire
  const auto deadline = clock::now() + transmit_patience;
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::write(fd_, &byte, 1); });
    if (n == 1 || (n < 0 && errno != EAGAIN)) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return;  // the output has stalled: drop
    pollfd p{fd_, POLLOUT, 0};
    retry_eintr([&] { return ::poll(&p, 1, static_cast<int>(left.count())); });
  }
}

void TtyLine::apply(const LineSettings& settings) {
  settings_ = settings;
  if (fd_ >= 0) configure(fd_, settings_);
}

void TtyLine::set_modem_lines(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  if (fd_ >= 0) pc::set_modem_lines(fd_, dtr, rts);
}

ModemStatus TtyLine::modem_status() {
  if (fd_ < 0) return ModemStatus{};  // no adapter, no signals
  return read_modem(fd_);
}

}  // namespace pc
