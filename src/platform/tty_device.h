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

#include <optional>
#include <stdexcept>
#include <string>

#include "host_line.h"

namespace pc {

class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

int open_locked(const std::string& path);
void make_raw(termios& t, const std::optional<LineSettings>& settings);
void configure(int fd, const std::optional<LineSettings>& settings);
void set_modem_lines(int fd, bool dtr, bool rts);
ModemStatus read_modem(int fd);
void give_back(int fd, const termios* saved);
speed_t speed_for(int baud);

}  // namespace pc
