#include "tty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "eintr.h"

namespace pc {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason, LineFault fault = LineFault::other) {
  throw LineError("cannot open serial port " + path + ": " + reason, fault);
}

LineFault fault_of(int err) {
  if (err == ENOENT || err == ENODEV || err == ENXIO || err == ENOTDIR) return LineFault::missing;
  if (err == EACCES || err == EPERM) return LineFault::denied;
  if (err == EBUSY) return LineFault::busy;
  return LineFault::other;
}

std::string open_reason(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "no such device";
    case EACCES:
    case EPERM:
      return "permission denied (is your user in the dialout group?)";
    case EBUSY:
      return "busy: in use by another program";
    default:
      return std::strerror(err);
  }
}

void close_fd(int fd) { ::close(fd); }  // never retried: the fd is gone either way

struct Speed {
  int baud;
  speed_t code;
};

constexpr Speed speeds[] = {
    {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

}  // namespace

int open_locked(const std::string& path) {
  const int fd =
      retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    const int err = errno;
    fail(path, open_reason(err), fault_of(err));
  }
  if (!::isatty(fd)) {
    close_fd(fd);
    fail(path, "not a tty", LineFault::not_tty);
  }
  // flock keeps out programs that take the lock (and a second copy of this
  // one); TIOCEXCL keeps out any later open() by programs that do not.
  if (retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    const int err = errno;
    close_fd(fd);
    if (err == EWOULDBLOCK) fail(path, open_reason(EBUSY), LineFault::busy);
    fail(path, std::strerror(err));
  }
  if (::ioctl(fd, TIOCEXCL) != 0) {
    const int err = errno;
    close_fd(fd);
    fail(path, std::strerror(err));
  }
  return fd;
}

speed_t speed_for(int baud) {
  const Speed* best = std::begin(speeds);
  for (const Speed& s : speeds) {
    if (std::abs(s.baud - baud) < std::abs(best->baud - baud)) best = &s;
  }
  return best->code;
}

void make_raw(termios& t, const std::optional<LineSettings>& settings) {
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~CRTSCTS;  // the program drives RTS itself, as on the 8250
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (!settings) return;
  const speed_t speed = speed_for(settings->baud);
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  switch (settings->data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  switch (settings->parity) {
    case 'E':
      t.c_cflag |= PARENB;
      break;
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'M':
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 'S':
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (settings->stop_bits == 2) t.c_cflag |= CSTOPB;
}

void configure(int fd, const std::optional<LineSettings>& settings) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;
  make_raw(t, settings);
  ::tcsetattr(fd, TCSANOW, &t);
}

void set_modem_lines(int fd, bool dtr, bool rts) {
  int dtr_bit = TIOCM_DTR;
  int rts_bit = TIOCM_RTS;
  // A refusal (ENOTTY, EINVAL on a pty) means the device has no such lines.
  ::ioctl(fd, dtr ? TIOCMBIS : TIOCMBIC, &dtr_bit);
  ::ioctl(fd, rts ? TIOCMBIS : TIOCMBIC, &rts_bit);
}

ModemStatus read_modem(int fd) {
  int bits = 0;
  if (::ioctl(fd, TIOCMGET, &bits) != 0) {
    // No modem lines (a pty): report a three-wire link that is always ready,
    // so the program sees the other end as present.
    if (errno == ENOTTY || errno == EINVAL) return ModemStatus{true, true, false, true};
    return ModemStatus{};
  }
  return ModemStatus{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RI) != 0,
                     (bits & TIOCM_CD) != 0};
}

void give_back(int fd, const termios* saved) {
  // Let what is queued go out, but never wait on the device for long: a
  // stalled line gets flushed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  int queued = 0;
  while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    ::poll(nullptr, 0, 10);
  }
  ::tcflush(fd, TCIOFLUSH);
  if (saved) ::tcsetattr(fd, TCSANOW, saved);
  ::ioctl(fd, TIOCNXCL);
  ::flock(fd, LOCK_UN);
  close_fd(fd);
}



namespace {

std::string sysfs_attr(const std::filesystem::path& dir, const char* name) {
  std::ifstream in(dir / name);
  std::string value;
  std::getline(in, value);
  return value;
}

// Unix 98 pty slaves have majors 136..143.
bool is_pty_major(unsigned maj) { return maj >= 136 && maj <= 143; }

}  // namespace

std::optional<DeviceIdentity> identify_device(const std::string& path) {
  DeviceIdentity id;
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) return std::nullopt;
  if (S_ISLNK(link.st_mode)) {
    id.via_link = true;
    id.link_ino = link.st_ino;
    id.link_ctime_ns = static_cast<std::int64_t>(link.st_ctim.tv_sec) * 1'000'000'000 + link.st_ctim.tv_nsec;
  }
  struct stat dev {};
  if (::stat(path.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode)) return std::nullopt;
  id.rdev = dev.st_rdev;
  id.pty = is_pty_major(major(dev.st_rdev));
  if (id.pty) return id;
  // /sys/dev/char/M:m leads to the tty; its USB device is the nearest
  // folder above with idVendor, its interface's folder name the port path.
  std::error_code ec;
  const std::filesystem::path sys = "/sys/dev/char/" + std::to_string(major(dev.st_rdev)) + ":" +
                                    std::to_string(minor(dev.st_rdev));
  std::filesystem::path dir = std::filesystem::canonical(sys, ec);
  if (ec) return id;
  for (; dir.has_relative_path() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (!std::filesystem::exists(dir / "idVendor", ec)) continue;
    id.usb = true;
    id.vendor = sysfs_attr(dir, "idVendor");
    id.product = sysfs_attr(dir, "idProduct");
    id.serial = sysfs_attr(dir, "serial");
    id.usb_port = dir.filename().string();
    break;
  }
  return id;
}

bool same_device(const DeviceIdentity& was, const DeviceIdentity& now) {
  if (was.pty || now.pty) {
    return was.pty && now.pty && was.via_link && now.via_link &&
           (was.link_ino != now.link_ino || was.link_ctime_ns != now.link_ctime_ns);
  }
  if (was.usb || now.usb) {
    if (!(was.usb && now.usb) || was.vendor != now.vendor || was.product != now.product ||
        was.serial != now.serial)
      return false;
    return !was.serial.empty() || was.usb_port == now.usb_port;
  }
  return was.rdev == now.rdev;
}

}  // namespace pc
