// The --log file: the frame log's header, then one line per entry, written
// straight through (each line is on disk for readers as soon as it is
// written). An existing file is replaced.
#pragma once

#include <string>

#include "log.h"
#include "unique_fd.h"

namespace sim {

class log_file {
 public:
  // throws std::system_error
  log_file(const std::string& path, int baud, std::int64_t start_unix_ns, const std::string& start_word);
  void write(const log_entry& entry);

 private:
  void write_text(const std::string& text);

  unique_fd fd_;
  log_formatter formatter_;
};

}  // namespace sim
