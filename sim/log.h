// What --log records: every line received from the host ("rx"), every line
// sent ("tx") and every burst of garbage bytes sent before a line (--noise),
// in the order the simulator saw them. The file holds them as the frame
// log's lines (log_format.h), the instrument's side of the line: a burst
// goes into the line it comes before (noise=N says how many of its bytes it
// is), and each line is stamped when its last byte went out or came in.
#pragma once

#include <cstdint>
#include <string>

#include "log_format.h"
#include "transmitter.h"

namespace sim {

struct LogEntry {
  enum class Direction { rx, tx, noise };
  SimTime at;  // rx: when the line was taken; tx, noise: when its first byte went out
  Direction dir;
  std::string frame;                      // noise: the garbage bytes; else the line without its line end
  bool bad_check = false;                 // rx only: the check digits did not match
  framelog::End end = framelog::End::cr;  // rx, tx: the line end
};

// Entries into the log's lines, for a line of BAUD baud (0: unpaced) and a
// run that started at START_UNIX_NS on the wall clock.
class LogFormatter {
 public:
  LogFormatter(int baud, std::int64_t start_unix_ns) : baud_(baud), start_unix_ns_(start_unix_ns) {}

  // The line for ENTRY, LF included; empty for a burst of noise, which is
  // kept for the line after it.
  std::string format(const LogEntry& entry);

 private:
  int baud_;
  std::int64_t start_unix_ns_;
  std::string noise_;
};

}  // namespace sim
