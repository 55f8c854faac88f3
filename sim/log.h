// What --log records: every frame received from the host, every line sent
// and every burst of garbage bytes sent before a line (--noise), one per line:
//   "<seconds since start, %.3f> rx <frame>[ (bad check)]"
//   "<seconds since start, %.3f> tx <frame>"
//   "<seconds since start, %.3f> noise <bytes>"
// Frames are payload and check digits without the line end (every tx frame
// is followed on the wire by the --line-end bytes); the times are those of
// the first byte. Bytes outside 20h..7Eh are written as \xHH.
#pragma once

#include <string>

#include "transmitter.h"

namespace sim {

struct log_entry {
  enum class direction { rx, tx, noise };
  sim_time at;
  direction dir;
  std::string frame;  // noise: the garbage bytes
  bool bad_check = false;  // rx only: the check digits did not match
};

std::string format_log_line(const log_entry& entry);

}  // namespace sim
