// The --log file: one formatted line per entry, written straight through
// (each line is on disk for readers as soon as it is written).
#pragma once

#include <string>

#include "log.h"
#include "unique_fd.h"

namespace sim {

class log_file {
 public:
  explicit log_file(const std::string& path);  // throws std::system_error
  void write(const log_entry& entry);

 private:
  unique_fd fd_;
};

}  // namespace sim
