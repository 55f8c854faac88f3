/*
 * Writes the log through a bare file descriptor, without a buffer of its own. The constructor puts
 * down the header and a start entry; after that each entry goes through the formatter and straight
 * out. A noise entry formats to empty text, so the write loop does nothing for it.
 */
#include "log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "eintr.h"

namespace sim {

LogFile::LogFile(const std::string& path, int baud, std::int64_t start_unix_ns, const std::string& start_word)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)), formatter_(baud, start_unix_ns) {
  if (!fd_) throw std::system_error(errno, std::generic_category(), "--log: cannot open '" + path + "'");
  framelog::Entry start;
  start.kind = framelog::Kind::start;
  start.unix_ns = start_unix_ns;
  start.word = start_word;
  write_text(std::string(framelog::log_header) + "\n" + framelog::format_entry(start));
}

void LogFile::write(const LogEntry& entry) { write_text(formatter_.format(entry)); }

void LogFile::write_text(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    // write() may take only part of the text; the next round goes on from there.
    const auto n = pc::retry_eintr([&] { return ::write(fd_.get(), line.data() + done, line.size() - done); });
    if (n <= 0) return;  // a full disk loses log lines, not the instrument
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace sim
