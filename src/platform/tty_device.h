// tty device: the termios and ioctl work behind TtyLine, one call each.
//
//   open_identified(path)   open (O_NONBLOCK, O_NOCTTY), check isatty, and
//                           identify what the descriptor holds (fstat, then
//                           sysfs for that device number); throws LineError
//   lock_device(fd, path)   flock and TIOCEXCL; closes FD and throws
//                           LineError when either is refused
//   reopen_device(path, was)  after a hang-up: PATH opened, identified on
//                           its descriptor and locked only when it holds the
//                           device first seen as WAS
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
// Whether the device itself says which one it is: a USB adapter with a
// serial number. Behind anything else (a pty, an adapter without a serial
// number, a built-in port) another instrument may answer after a reopen.
bool identity_known(const DeviceIdentity& id);
// Whether RDEV is a terminal the program itself sits on: its controlling
// terminal, or the terminal of its standard input, output or error.
bool own_terminal(std::uint64_t rdev);

// A device open on FD, identified on the descriptor itself: its number
// from fstat and, for that number, the USB identity from sysfs. When PATH
// is a symlink, the link as lstat saw it just before the open; a name that
// was replaced while it was opened (lstat differs after the open) is
// refused, so the link and the descriptor belong together.
struct OpenedDevice {
  int fd = -1;
  DeviceIdentity identity;
};
OpenedDevice open_identified(const std::string& path);
void lock_device(int fd, const std::string& path);
// Only what same_device() takes for WAS, judged twice: by name before the
// open (a stranger's device is not even opened) and on the descriptor after
// it (the name may have changed in between); never one of the program's own
// terminals. A refusal closes the descriptor before anything else is done
// with it (no lock, no termios). Any thread may call it.
std::optional<OpenedDevice> reopen_device(const std::string& path, const DeviceIdentity& was);
void make_raw(termios& t, const std::optional<LineSettings>& settings);
void configure(int fd, const std::optional<LineSettings>& settings);
void set_modem_lines(int fd, bool dtr, bool rts);
ModemStatus read_modem(int fd);
void give_back(int fd, const termios* saved);
speed_t speed_for(int baud);

}  // namespace pc
