// --config FILE: a run's options kept in a file, as a service's instance
// config is (/etc/tambrixole/NAME.conf). One option a line, named as its long
// option without the dashes:
//
//   # the bench cryostat
//   device = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3Q2B-if00-port0
//   listen = 127.0.0.1:9751
//   record = /var/lib/tambrixole/bench-%Y%m%d.csv
//   timeout = 30
//   headless = yes
//
// Blanks around the key and the value are dropped, and one pair of quotes
// ("..." or '...') around the whole value; a line whose first non-blank is
// "#" is a comment; a UTF-8 byte order mark at the start is skipped. The
// value is taken as it stands, with no escapes or expansions (a strftime
// pattern needs no doubled %), and refused when it holds a control byte
// (which no path, address or number has). A NUL byte anywhere, which no
// command line can carry, is refused with its line. A flag takes yes/no,
// true/false, on/off or 1/0. The options on the command line win over the
// file's, so a unit's ExecStart can fix --headless and a person can try a
// config with -d pointing elsewhere. A mistake names the file and the line,
// the file's text in it escaped (\xHH); a file that cannot be read, that is
// not a regular file (a FIFO is not waited on) or is over 64 KiB is refused
// like a bad command line (exit 2, so a service is not restarted over and
// over for it).
//
//   config_words(text)             the file's options as command-line words
//                                  ("--device=/dev/...", "--headless")
//   parse_command_line(argc, argv) parse_options, then with --config the
//                                  file's words before the command line's
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "options.h"

struct ConfigWords {
  bool ok = true;
  std::string error;  // "line 3: unknown key 'devcie'"
  std::vector<std::string> words;
};

ConfigWords config_words(std::string_view text);
Options parse_command_line(int argc, char* const* argv);
