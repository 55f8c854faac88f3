#include "tty_line.h"

#include "direct_call.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "board.h"
#include "eintr.h"
#include "events.h"

namespace pc {

struct TtyLine::State {
  std::string path;
  int com = 1;

  std::mutex mutex;  // guards everything down to dtr/rts
  int fd = -1;
  termios saved{};
  DeviceIdentity identity;  // what may be reopened after a hang-up
  std::optional<LineSettings> settings;
  bool dtr = false;
  bool rts = false;

  std::atomic<bool> stop{false};
  std::atomic<bool> connected{false};
  // The control pipe: a byte in it asks the receiver to look at stop and
  // at refuse.
  int stop_read = -1;
  int stop_write = -1;

  std::atomic<std::uint64_t> reopens{0};
  std::atomic<void (*)(bool)> reopen_hook{nullptr};
  std::atomic<std::uint64_t> refuse{0};  // reopen number to give back, 0: none
  // Not looked for again before this (after a refusal); the receiver's own.
  std::chrono::steady_clock::time_point quiet_until{};
};

namespace {

using State = TtyLine::State;
using namespace std::chrono_literals;

constexpr auto retry_period = 500ms;       // looking for a gone adapter
constexpr auto transmit_patience = 100ms;  // a full output buffer
constexpr auto refused_pause = 2s;         // a device refused is not asked again sooner

void give_back_refused(State& s);

// The control pipe spoke: a refusal is carried out here; true for a stop.
bool take_control(State& s) {
  char drain[16];
  while (::read(s.stop_read, drain, sizeof drain) > 0) {
  }
  if (s.stop) return true;
  give_back_refused(s);
  return false;
}

// Waits up to `period` for a stop request; true when one came.
bool wait_for_stop(State& s, std::chrono::milliseconds period) {
  pollfd p{s.stop_read, POLLIN, 0};
  retry_eintr([&] { return ::poll(&p, 1, static_cast<int>(period.count())); });
  return p.revents ? take_control(s) : s.stop.load();
}

void mark_gone(State& s) {
  {
    std::lock_guard guard(s.mutex);
    // Closing at once releases the device, so a replugged adapter comes back
    // under the same name.
    if (s.fd >= 0) {
      crash_restore_termios(s.fd, nullptr);
      ::close(s.fd);
    }
    s.fd = -1;
    s.connected = false;
  }
}

// Only the same device is taken again (reopen_device): a stranger's pty
// that got the old number, or another adapter plugged into its place, is
// left alone, not even opened; what is opened is judged again on its
// descriptor, so a link swapped between the look and the open is not taken.
void try_reopen(State& s) {
  if (std::chrono::steady_clock::now() < s.quiet_until) return;
  std::optional<OpenedDevice> d = reopen_device(s.path, s.identity);
  if (!d) return;
  termios saved{};
  if (::tcgetattr(d->fd, &saved) != 0) {
    give_back(d->fd, nullptr);
    return;
  }
  {
    std::lock_guard guard(s.mutex);
    configure(d->fd, s.settings);
    set_modem_lines(d->fd, s.dtr, s.rts);
    s.saved = saved;
    s.identity = d->identity;
    s.fd = d->fd;
    s.connected = true;
    crash_restore_termios(d->fd, &s.saved);
  }
  // Told before the first byte from the device is read.
  const bool known = identity_known(d->identity);
  s.reopens.fetch_add(1);
  if (void (*hook)(bool) = s.reopen_hook.load()) hook(known);
  notify_wake();
}

// The device taken at reopen number s.refuse is given back, if it is still
// the one open: it is there, so its settings are restored as on release.
// Its identity stays the one to compare with, so a pty is taken again only
// through a link made after this one.
void give_back_refused(State& s) {
  const std::uint64_t which = s.refuse.exchange(0);
  if (which == 0 || which != s.reopens.load() || s.fd < 0) return;
  std::lock_guard guard(s.mutex);
  crash_restore_termios(s.fd, nullptr);
  give_back(s.fd, &s.saved);
  s.fd = -1;
  s.connected = false;
  s.quiet_until = std::chrono::steady_clock::now() + refused_pause;
}

void receive_loop(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::array<std::uint8_t, 4096> buf;
  while (!s.stop) {
    // Only this thread changes fd while it runs (mark_gone, try_reopen; open
    // and release come before and after it), so it reads fd without the lock.
    const int fd = s.fd;
    if (fd < 0) {
      if (wait_for_stop(s, retry_period)) break;
      try_reopen(s);
      continue;
    }
    std::size_t budget = receive_budget();
    if (budget == 0) {
      // Held: the bytes stay in the kernel until the program has read from
      // the ring. A stop request and a hang-up still end the wait at once
      // (POLLHUP is reported even without asking for input).
      arm_throttle();
      budget = receive_budget();
      if (budget == 0) {
        pollfd h[3] = {{fd, 0, 0}, {s.stop_read, POLLIN, 0}, {throttle_fd(), POLLIN, 0}};
        const int r = retry_eintr([&] { return ::poll(h, 3, -1); });
        disarm_throttle();
        if (r < 0 || (h[1].revents && take_control(s))) break;
        if (h[1].revents) continue;
        if (h[0].revents & (POLLHUP | POLLERR | POLLNVAL)) mark_gone(s);
        continue;
      }
      disarm_throttle();
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {s.stop_read, POLLIN, 0}};
    if (retry_eintr([&] { return poll_direct(p, 2, -1); }) < 0) break;
    if (p[1].revents) {
      if (take_control(s)) break;
      continue;
    }
    if (p[0].revents & POLLIN) {
      const std::size_t want = std::min(budget, buf.size());
      const ssize_t n = retry_eintr([&] { return read_direct(fd, buf.data(), want); });
      if (n > 0) {
        board().receive(s.com, buf.data(), static_cast<std::size_t>(n), &s.stop);
        continue;
      }
      if (n < 0 && errno == EAGAIN) continue;
      mark_gone(s);  // 0 bytes, EIO: the adapter has gone
    } else if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      mark_gone(s);
    }
  }
}

}  // namespace

std::string com_device(int com) {
  const char* name = com == 2 ? "TAMBRIXOLE_COM2" : "TAMBRIXOLE_COM1";
  const char* value = std::getenv(name);
  if (value && *value) return value;
  return com == 2 ? "/dev/ttyS1" : "/dev/ttyS0";
}

std::unique_ptr<TtyLine> TtyLine::open(const std::string& path, int com) {
  if (com != 1 && com != 2)
    throw LineError("cannot open serial port " + path + ": COM" + std::to_string(com) +
                    " does not exist");
  OpenedDevice opened = open_identified(path);
  lock_device(opened.fd, path);
  const int fd = opened.fd;
  auto state = std::make_shared<State>();
  state->identity = opened.identity;
  state->path = path;
  state->com = com;
  if (::tcgetattr(fd, &state->saved) != 0) {
    const int err = errno;
    give_back(fd, nullptr);
    throw LineError("cannot open serial port " + path + ": " + std::strerror(err));
  }
  int p[2];
  if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) {
    const int err = errno;
    give_back(fd, &state->saved);
    throw LineError("cannot open serial port " + path + ": " + std::strerror(err));
  }
  state->stop_read = p[0];
  state->stop_write = p[1];
  crash_restore_termios(fd, &state->saved);
  configure(fd, std::nullopt);
  state->fd = fd;
  state->connected = true;
  std::unique_ptr<TtyLine> line(new TtyLine(state));
  line->receiver_ = std::thread(receive_loop, state);
  return line;
}

TtyLine::TtyLine(std::shared_ptr<State> state) : state_(std::move(state)) {}

TtyLine::~TtyLine() { release(); }

void TtyLine::release() {
  if (released_.exchange(true)) return;
  State& s = *state_;
  board().detach_line(s.com, this);
  if (receiver_.joinable()) {
    // Every wait of the receiver ends on this: poll() sees the stop pipe,
    // and a wait on the interrupt flag or on RBR sees the cancel flag.
    s.stop = true;
    const char x = 0;
    [[maybe_unused]] ssize_t r = ::write(s.stop_write, &x, 1);
    board().wake_receivers();
    receiver_.join();
  }
  {
    std::lock_guard guard(s.mutex);
    if (s.fd >= 0) {
      crash_restore_termios(s.fd, nullptr);
      give_back(s.fd, &s.saved);
    }
    s.fd = -1;
    s.connected = false;
  }
  ::close(s.stop_read);
  ::close(s.stop_write);
}

bool TtyLine::connected() const { return state_->connected.load(); }
std::uint64_t TtyLine::reopens() const { return state_->reopens.load(); }
void TtyLine::set_reopen_hook(void (*hook)(bool identity_known)) { state_->reopen_hook = hook; }

void TtyLine::refuse(std::uint64_t reopen) {
  State& s = *state_;
  if (reopen == 0 || released_) return;  // given back: the pipe is gone
  s.refuse = reopen;
  const char x = 0;
  [[maybe_unused]] ssize_t r = ::write(s.stop_write, &x, 1);
}
const std::string& TtyLine::path() const { return state_->path; }
int TtyLine::com() const { return state_->com; }

void TtyLine::transmit(std::uint8_t byte) {
  State& s = *state_;
  std::lock_guard guard(s.mutex);
  if (s.fd < 0) return;  // gone: the byte is lost on the wire
  const auto deadline = std::chrono::steady_clock::now() + transmit_patience;
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::write(s.fd, &byte, 1); });
    if (n == 1 || (n < 0 && errno != EAGAIN)) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;  // the output has stalled: drop
    pollfd p{s.fd, POLLOUT, 0};
    retry_eintr([&] { return ::poll(&p, 1, static_cast<int>(left.count())); });
  }
}

void TtyLine::apply(const LineSettings& settings) {
  State& s = *state_;
  std::lock_guard guard(s.mutex);
  s.settings = settings;
  if (s.fd >= 0) configure(s.fd, s.settings);
}

void TtyLine::set_modem_lines(bool dtr, bool rts) {
  State& s = *state_;
  std::lock_guard guard(s.mutex);
  s.dtr = dtr;
  s.rts = rts;
  if (s.fd >= 0) pc::set_modem_lines(s.fd, dtr, rts);
}

ModemStatus TtyLine::modem_status() {
  State& s = *state_;
  std::lock_guard guard(s.mutex);
  if (s.fd < 0) return ModemStatus{};  // no adapter, no signals
  return read_modem(s.fd);
}

}  // namespace pc
