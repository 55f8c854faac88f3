#include "log.h"

#include <cstdio>

#include "line.h"

namespace sim {

std::string format_log_line(const log_entry& entry) {
  char seconds[48];
  std::snprintf(seconds, sizeof seconds, "%.3f",
                std::chrono::duration<double>(entry.at).count());
  std::string line = seconds;
  switch (entry.dir) {
    case log_entry::direction::rx: line += " rx "; break;
    case log_entry::direction::tx: line += " tx "; break;
    case log_entry::direction::noise: line += " noise "; break;
  }
  line += escape_for_log(entry.frame);
  if (entry.bad_check) line += " (bad check)";
  return line;
}

}  // namespace sim
