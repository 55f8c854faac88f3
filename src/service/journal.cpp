/*
 * Builds priority-tagged lines and writes them to one stdio stream, noting output errors and
 * carrying on. Finished screen lines come in through line_done() and the program's own through
 * write(); both pass through journal_line() and put(). Screen lines wait for present() to flush
 * them, while write() flushes at once. FaultReport has no clock: its caller passes the time and
 * the running total.
 */
#include "journal.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "cp437.h"
#include "exit.h"

namespace service {

bool is_journal_stream(int fd, const char* journal_stream) {
  if (!journal_stream) return false;
  const std::string_view text(journal_stream);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long dev = 0, ino = 0;
  const char* end = text.data() + text.size();
  const auto d = std::from_chars(text.data(), text.data() + colon, dev);
  const auto i = std::from_chars(text.data() + colon + 1, end, ino);
  // Each number must fill its side of the colon: "8:12345" parses, while "8:", ":5" and "8:12x" do
  // not.
  if (d.ec != std::errc() || d.ptr != text.data() + colon || i.ec != std::errc() || i.ptr != end || colon == 0 ||
      colon + 1 == text.size())
    return false;
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

std::string journal_line(Priority priority, std::string_view text) {
  std::string line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  // Without the cast, UTF-8 bytes from 0x80 up would compare as negative where char is signed and
  // turn into '?'. A newline inside TEXT would start a second line with no priority.
  for (const char c : text) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  line += '\n';
  return line;
}

JournalBackend::JournalBackend(std::FILE* out, int key_fd, std::unique_ptr<console::TtyKeyMode> key_mode,
                               bool rows)
    : PlainBackend(out, key_fd, std::move(key_mode)), out_(out), rows_(rows) {}

void JournalBackend::put(const std::string& line) {
  // Cleared first so that an old errno is not reported as this write's.
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::ferror(out_)) {
    pc::note_output_error(errno != 0 ? errno : EIO);
    std::clearerr(out_);
  }
}

// Only whole lines go to the journal: a line still open (the prompt) goes
// when it ends, so nothing but the flush happens here.
void JournalBackend::present(const console::Screen&) { flush(); }

void JournalBackend::flush() {
  errno = 0;
  if (std::fflush(out_) != 0) {
    pc::note_output_error(errno != 0 ? errno : EIO);
    std::clearerr(out_);
  }
}

void JournalBackend::line_done(const console::Screen& screen, int y) {
  const int left = screen.window_left(), right = screen.window_right();
  if (in_data_row_) {
    // A filled last column keeps the flag set, so the next row counts as the same reading.
    if (screen.at(right, y) == ' ') in_data_row_ = false;  // ended by its line end, not by the width
    if (!rows_) return;
  }
  // The title and the footer are drawn with the whole screen as the window.
  if (left == 1 && right == console::screen_cols && screen.window_top() == 1 &&
      screen.window_bottom() == console::screen_rows)
    return;
  std::string_view row = screen.row_view(y);
  row = row.substr(static_cast<std::size_t>(left - 1), static_cast<std::size_t>(right - left + 1));
  const auto first = row.find_first_not_of(' ');
  if (first == std::string_view::npos) return;
  row = row.substr(first, row.find_last_not_of(' ') - first + 1);
  // The screen's bytes as the glyphs it shows for them.
  put(journal_line(Priority::info, cp437_to_utf8(row)));
}

void JournalBackend::write(Priority priority, std::string_view text) {
  put(journal_line(priority, text));
  flush();
}

std::optional<std::uint64_t> FaultReport::due(std::int64_t now_ns, std::uint64_t total) {
  // last_ns_ starts far in the past, so the first fault passes at once. After a report at total 3,
  // a total of 10 returns 7 once the interval is over.
  if (total <= reported_ || now_ns - last_ns_ < interval_ns_) return std::nullopt;
  const std::uint64_t since = total - reported_;
  reported_ = total;
  last_ns_ = now_ns;
  return since;
}

int FaultReport::due_ms(std::int64_t now_ns, std::uint64_t total) const {
  if (total <= reported_) return -1;
  const std::int64_t left = last_ns_ + interval_ns_ - now_ns;
  if (left <= 0) return 0;
  // Rounded up, so a wait of this length does not end early: 1 ns left gives 1 ms.
  return static_cast<int>((left + 999'999) / 1'000'000);
}

}  // namespace service
