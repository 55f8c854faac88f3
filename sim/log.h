// What --log records: every frame received from the host and every line
// sent, one per line:
//   "<seconds since start, %.3f> rx <frame>[ (bad check)]"
//   "<seconds since start, %.3f> tx <frame>"
// Frames are payload and check digits without the line end, bytes outside
// 20h..7Eh written as \xHH.
#pragma once

#include <string>

#include "transmitter.h"

namespace sim {

struct log_entry {
  enum class direction { rx, tx };
  sim_time at;
  direction dir;
  std::string frame;
  bool bad_check = false;  // rx only: the check digits did not match
};

std::string format_log_line(const log_entry& entry);

}  // namespace sim
