#include "log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sim {

log_file::log_file(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
  if (!fd_) throw std::system_error(errno, std::generic_category(), "--log: cannot open '" + path + "'");
}

void log_file::write(const log_entry& entry) {
  const std::string line = format_log_line(entry) + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const auto n = ::write(fd_.get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses log lines, not the instrument
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace sim
