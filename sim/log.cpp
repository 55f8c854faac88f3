#include "log.h"

#include <cstdio>

#include "line.h"

namespace sim {

std::string format_log_line(const log_entry& entry) {
  char seconds[48];
  std::snprintf(seconds, sizeof seconds, "%.3f",
                std::chrono::duration<double>(entry.at).count());
  std::string line = seconds;
  line += entry.dir == log_entry::direction::rx ? " rx " : " tx ";
  line += escape_for_log(entry.frame);
  if (entry.bad_check) line += " (bad check)";
  return line;
}

}  // namespace sim
