// tty device: the termios and ioctl work behind TtyLine, one call each.
//
//   open_locked(path)       open (O_NONBLOCK, O_NOCTTY), check isatty, then
//                           flock and TIOCEXCL; throws LineError
//   make_raw(t, s)          raw, CLOCAL|CREAD, no hardware flow control,
//                           VMIN/VTIME 0, and s's speed (the nearest standard
//                           one) and frame when there are settings
//   configure(fd, s)        make_raw applied to the device
//   set_modem_lines(fd, dtr, rts)   TIOCMBIS/TIOCMBIC
//   read_modem(fd)          TIOCMGET
//   give_back(fd, saved)    bounded drain, flush, saved termios back,
//                           TIOCNXCL, unlock, close
//
// Modem-line ioctls a device refuses (a pty: ENOTTY, EINVAL) mean the
// device has no such lines: nothing fails because of them.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "host_line.h"

namespace pc {

// Why a device could not be opened, for a message that says what to do.
enum class LineFault { other, missing, not_tty, busy, denied };

class LineError : public std::runtime_error {
 public:
  explicit LineError(const std::string& what, LineFault fault = LineFault::other)
      : std::runtime_error(what), fault_(fault) {}
  LineFault fault() const { return fault_; }
  // The path names nothing, or something that is not a terminal: the user
  // is likely to have named the wrong device.
  bool wrong_device() const { return fault_ == LineFault::missing || fault_ == LineFault::not_tty; }

 private:
  LineFault fault_;
};

// What makes a device at PATH the same device again after a hang-up:
//   a USB adapter: vendor, product and serial number from sysfs, and for
//     one without a serial number also its USB port path;
//   a pty: nothing of its own (its number is handed to the next program
//     that asks); only when PATH is a symlink, the link itself: a link made
//     anew (its inode and change time) means the device came back;
//   anything else: the same device number.
struct DeviceIdentity {
  bool pty = false;
  bool via_link = false;
  std::uint64_t link_ino = 0;
  std::int64_t link_ctime_ns = 0;
  std::uint64_t rdev = 0;
  bool usb = false;
  std::string vendor, product, serial, usb_port;
};
// The identity of the device PATH names now (nullopt: nothing there),
// found without opening it.
std::optional<DeviceIdentity> identify_device(const std::string& path);
// Whether NOW (at the same path) may be taken for the device first seen as WAS.
bool same_device(const DeviceIdentity& was, const DeviceIdentity& now);

int open_locked(const std::string& path);
void make_raw(termios& t, const std::optional<LineSettings>& settings);
void configure(int fd, const std::optional<LineSettings>& settings);
void set_modem_lines(int fd, bool dtr, bool rts);
ModemStatus read_modem(int fd);
void give_back(int fd, const termios* saved);
speed_t speed_for(int baud);

}  // namespace pc
