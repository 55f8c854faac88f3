/*
 * Opens a serial device or pty by name, works out which device it is, sets it raw and gives it
 * back at the end. An open runs from a stamp of the name, through the open and a check on the
 * descriptor, to the exclusive lock; termios are touched only after that. After a hang-up, the
 * identity kept from the earlier open is compared with what the name leads to now, before and
 * after opening. There is no state here: descriptors and saved settings belong to the caller,
 * except that a function which throws or returns nothing has already closed its descriptor.
 */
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
#include <sstream>

#include "eintr.h"

namespace pc {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& reason, LineFault fault = LineFault::other) {
  throw LineError("cannot open serial port " + path + ": " + reason, fault);
}

// Sorts an errno into the kinds that LineError::wrong_device() and callers tell apart. An open()
// of a tty under TIOCEXCL answers EBUSY, so another program's exclusive use ends up as busy.
LineFault fault_of(int err) {
  if (err == ENOENT || err == ENODEV || err == ENXIO || err == ENOTDIR) return LineFault::missing;
  if (err == EISDIR) return LineFault::not_tty;
  if (err == EACCES || err == EPERM) return LineFault::denied;
  if (err == EBUSY) return LineFault::busy;
  return LineFault::other;
}

std::string open_reason(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return "no such device";
    case EACCES:
    case EPERM: return "permission denied (is your user in the dialout group?)";
    case EBUSY: return "busy: in use by another program";
    case EISDIR: return "is a directory, not a serial device";
    default: return std::strerror(err);
  }
}

void close_fd(int fd) { ::close(fd); }  // never retried: the fd is gone either way

struct Speed {
  int baud;
  speed_t code;
};

constexpr Speed speeds[] = {
    {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

}  // namespace

// The comparison is strict and the table ascends, so a tie goes to the slower speed: 14400 is 4800
// away from both 9600 and 19200 and gives B9600. Rates outside the table clamp to its ends.
speed_t speed_for(int baud) {
  const Speed* best = std::begin(speeds);
  for (const Speed& s : speeds) {
    if (std::abs(s.baud - baud) < std::abs(best->baud - baud)) best = &s;
  }
  return best->code;
}

void make_raw(termios& t, const std::optional<LineSettings>& settings) {
  ::cfmakeraw(&t);
  // CLOCAL keeps a dropped carrier from hanging up the line; CREAD turns the receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~CRTSCTS;  // the program drives RTS itself, as on the 8250
  // With both at 0 a read returns at once, possibly with 0 bytes. TtyLine::serve() takes 0 bytes
  // for a gone device, so it reads only after POLLIN.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  // Without settings the speed and stop bits stay as the device had them; cfmakeraw has already
  // chosen 8 data bits and no parity.
  if (!settings) return;
  const speed_t speed = speed_for(settings->baud);
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  // CSIZE is a multi-bit field, so the old size must be cleared before a new one is or-ed in, or
  // the two would mix.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  switch (settings->data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  // CMSPAR turns parity into a constant bit: with PARODD it is mark (1), without it space (0).
  switch (settings->parity) {
    case 'E': t.c_cflag |= PARENB; break;
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  if (settings->stop_bits == 2) t.c_cflag |= CSTOPB;
}

void configure(int fd, const std::optional<LineSettings>& settings) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;
  make_raw(t, settings);
  ::tcsetattr(fd, TCSANOW, &t);
}

// TIOCMBIS and TIOCMBIC change only the bits named, so each line gets its own call and may go a
// different way from the other.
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

// Takes over FD and closes it. SAVED is null when the original settings could never be read.
void give_back(int fd, const termios* saved) {
  // Let what is queued go out, but never wait on the device for long: a
  // stalled line gets flushed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  int queued = 0;
  // The poll without descriptors is a 10 ms sleep, so a stalled device costs about 25 rounds
  // before the flush.
  while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < deadline) {
    ::poll(nullptr, 0, 10);
  }
  ::tcflush(fd, TCIOFLUSH);
  // Settings go back while the lock is still held, so the next program to get the device does not
  // have them changed under it.
  if (saved) ::tcsetattr(fd, TCSANOW, saved);
  ::ioctl(fd, TIOCNXCL);
  ::flock(fd, LOCK_UN);
  close_fd(fd);
}

namespace {

// A missing attribute gives an empty string, which is how an adapter without a serial number shows
// up. getline drops the trailing newline.
std::string sysfs_attr(const std::filesystem::path& dir, const char* name) {
  std::ifstream in(dir / name);
  std::string value;
  std::getline(in, value);
  return value;
}

// Unix 98 pty slaves have majors 136..143.
bool is_pty_major(unsigned maj) { return maj >= 136 && maj <= 143; }

struct LinkStamp {
  bool link = false;
  std::uint64_t ino = 0;
  std::uint64_t dev = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const LinkStamp&) const = default;
};

// lstat looks at the link itself, not at its target, so a link made anew shows even when it leads
// to the same device.
std::optional<LinkStamp> link_stamp(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return LinkStamp{S_ISLNK(st.st_mode), st.st_ino, st.st_dev,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

void identify_number(std::uint64_t rdev, DeviceIdentity& id) {
  id.rdev = rdev;
  id.pty = is_pty_major(major(rdev));
  if (id.pty) return;
  // /sys/dev/char/M:m leads to the tty; its USB device is the nearest
  // folder above with idVendor, its interface's folder name the port path.
  std::error_code ec;
  const std::filesystem::path sys =
      "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
  std::filesystem::path dir = std::filesystem::canonical(sys, ec);
  if (ec) return;
  // For example, 188:0 may resolve to .../1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0; climbing stops at 1-2,
  // which becomes usb_port. Stopping at the nearest match matters, since hubs further up have an
  // idVendor too. With no match the device stays identified by number alone.
  for (; dir.has_relative_path() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (!std::filesystem::exists(dir / "idVendor", ec)) continue;
    id.usb = true;
    id.vendor = sysfs_attr(dir, "idVendor");
    id.product = sysfs_attr(dir, "idProduct");
    id.serial = sysfs_attr(dir, "serial");
    id.usb_port = dir.filename().string();
    break;
  }
}

}  // namespace

std::optional<DeviceIdentity> identify_device(const std::string& path) {
  DeviceIdentity id;
  const std::optional<LinkStamp> link = link_stamp(path);
  if (!link) return std::nullopt;
  if (link->link) {
    id.via_link = true;
    id.link_ino = link->ino;
    id.link_ctime_ns = link->ctime_ns;
  }
  struct stat dev {};
  // stat follows the link, so a dangling link or one to a plain file counts as no device.
  if (::stat(path.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode)) return std::nullopt;
  identify_number(dev.st_rdev, id);
  return id;
}

bool same_device(const DeviceIdentity& was, const DeviceIdentity& now) {
  // A pty reached by a plain name, or through an unchanged link, is never the same; neither is a
  // pty against a non-pty.
  if (was.pty || now.pty) {
    return was.pty && now.pty && was.via_link && now.via_link &&
           (was.link_ino != now.link_ino || was.link_ctime_ns != now.link_ctime_ns);
  }
  if (was.usb || now.usb) {
    if (!(was.usb && now.usb) || was.vendor != now.vendor || was.product != now.product ||
        was.serial != now.serial)
      return false;
    // With a serial number the adapter may move to another port; without one, moving from 1-2 to
    // 1-3 makes it a different device.
    return !was.serial.empty() || was.usb_port == now.usb_port;
  }
  return was.rdev == now.rdev;
}

bool identity_known(const DeviceIdentity& id) { return id.usb && !id.serial.empty(); }

namespace {

// The controlling terminal from /proc/self/stat (field 7, tty_nr: the minor
// number in bits 31-20 and 7-0, the major in 15-8); 0 for none.
std::uint64_t controlling_terminal() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name before this parenthesis may itself hold spaces and parentheses, so fields are
  // counted from the last one.
  const auto paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(text.substr(paren + 1));
  std::string state;
  long long ppid = 0, pgrp = 0, session = 0, tty_nr = 0;
  if (!(fields >> state >> ppid >> pgrp >> session >> tty_nr) || tty_nr == 0) return 0;
  const auto nr = static_cast<unsigned long long>(tty_nr);
  // For 0x10882C the major is 0x88 (136) and the minor 0x2C | 0x100, which is 300.
  return makedev((nr >> 8) & 0xFF, (nr & 0xFF) | ((nr >> 12) & 0xFFF00));
}

}  // namespace

bool own_terminal(std::uint64_t rdev) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) return true;
  }
  return controlling_terminal() == rdev;
}

OpenedDevice open_identified(const std::string& path) {
  const std::optional<LinkStamp> before = link_stamp(path);
  // O_NONBLOCK keeps the open from waiting for carrier and stays on, which TtyLine::transmit()
  // needs to see EAGAIN. O_NOCTTY keeps the device from becoming the controlling terminal.
  const int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    const int err = errno;
    fail(path, open_reason(err), fault_of(err));
  }
  if (!::isatty(fd)) {
    close_fd(fd);
    fail(path, "not a tty", LineFault::not_tty);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    close_fd(fd);
    fail(path, "not a tty", LineFault::not_tty);
  }
  // The name must still be what it was when the open began: a link swapped
  // (renamed over, or made anew) meanwhile may have led anywhere.
  const std::optional<LinkStamp> after = link_stamp(path);
  // A plain name's inode must also be the descriptor's; a link has an inode of its own, so there
  // only the two stamps can be compared.
  const bool same_name = before && after && *before == *after &&
                         (before->link || (before->ino == st.st_ino && before->dev == st.st_dev));
  if (!same_name) {
    close_fd(fd);
    fail(path, "it changed while it was opened");
  }
  OpenedDevice d;
  d.fd = fd;
  d.identity.via_link = before->link;
  if (before->link) {
    d.identity.link_ino = before->ino;
    d.identity.link_ctime_ns = before->ctime_ns;
  }
  identify_number(st.st_rdev, d.identity);
  return d;
}

void lock_device(int fd, const std::string& path) {
  // flock keeps out programs that take the lock (and a second copy of this
  // one); TIOCEXCL keeps out any later open() by programs that do not.
  if (retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    // Kept before close_fd, which may overwrite errno.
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
}

std::optional<OpenedDevice> reopen_device(const std::string& path, const DeviceIdentity& was) {
  const std::optional<DeviceIdentity> by_name = identify_device(path);
  if (!by_name || !same_device(was, *by_name)) return std::nullopt;
  OpenedDevice d;
  try {
    d = open_identified(path);
  } catch (const LineError&) {
    return std::nullopt;  // not back yet, or the name changed meanwhile
  }
  // The number must match the earlier look as well, so both judgements concern one device.
  if (d.identity.rdev != by_name->rdev || !same_device(was, d.identity) || own_terminal(d.identity.rdev)) {
    close_fd(d.fd);
    return std::nullopt;
  }
  // lock_device closes the descriptor before it throws, so the handler must not close it again.
  try {
    lock_device(d.fd, path);
  } catch (const LineError&) {
    return std::nullopt;  // someone else has it
  }
  return d;
}

}  // namespace pc
