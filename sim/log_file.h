// The --log file: the frame log's header, then one line per entry, written
// straight through (each line is on disk for readers as soon as it is
// written). An existing file is replaced.
#pragma once

#include <string>

#include "log.h"
#include "unique_fd.h"

namespace sim {

class LogFile {
 public:
  // throws std::system_error
  LogFile(const std::string& path, int baud, std::int64_t start_unix_ns, const std::string& start_word);
  void write(const LogEntry& entry);

 private:
  void write_text(const std::string& text);

  UniqueFd fd_;
  LogFormatter formatter_;
};

}  // namespace sim
