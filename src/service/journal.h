// Standard output as a log for the journal, when it is the journal's stream
// (a service's StandardOutput=journal): not a row per reading (some three
// million lines a day), but one line at the start, the run's own messages as
// the screen shows them ("Contact", "Data Mode", "ROM is GOOD!" ... "GO",
// "HALT"), one line for faults worth a look (commands repeated, lines
// rejected: counted, at most once a minute each) and the summary at the end,
// each with its syslog priority as a "<N>" prefix, which the journal takes
// off and keeps as the line's priority (sd-daemon(3)).
//
//   is_journal_stream(fd, value)   FD is the stream $JOURNAL_STREAM names
//                                  ("DEVICE:INODE", as fstat gives them)
//   journal_line(priority, text)   "<6>text\n"; TEXT as one line
//   JournalBackend                 the console's lines for the journal
//   FaultReport                    when to say that faults happened
//
// The journal form is a console backend, the plain one with two changes:
// each line that ends inside the output window goes out with its priority
// (the title and footer, drawn with the whole screen as the window, do not),
// and the rows of readings are left out unless asked for (--rows). It sits
// behind the same screen model as the other backends, so the messages are
// the screen's own, never a copy of their texts; it lives here rather than in
// the console because only the program knows which lines are readings (a
// readings sink calls begin_data_row() as each reading's row starts) and
// what the faults and the summary are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plain_backend.h"

namespace service {

bool is_journal_stream(int fd, const char* journal_stream);

// err: why the run cannot start or go on; warning: a fault the run goes on
// through (a line rejected, a record that cannot be written); notice: a
// fault that mended (the record written again); info: the run's course.
enum class Priority { err = 3, warning = 4, notice = 5, info = 6 };
// TEXT (UTF-8) as one line: a control byte in it shows as '?'. The screen's
// lines go in as the glyphs the screen shows (cp437_to_utf8).
std::string journal_line(Priority priority, std::string_view text);

class JournalBackend : public console::PlainBackend {
 public:
  // ROWS: the readings' rows too (at info priority).
  JournalBackend(std::FILE* out, int key_fd, std::unique_ptr<console::TtyKeyMode> key_mode, bool rows);

  void present(const console::Screen& screen) override;
  void line_done(const console::Screen& screen, int y) override;

  // The next line to end is a reading's row. A row that overruns the
  // window's width goes on over the next rows: it ends with the first of
  // them that leaves the window's last column blank.
  void begin_data_row() { in_data_row_ = true; }
  // A line of the program's own (start, faults, summary).
  void write(Priority priority, std::string_view text);

 private:
  void put(const std::string& line);
  void flush();

  std::FILE* out_;
  bool rows_;
  bool in_data_row_ = false;
};

// Faults of one kind, counted: the first is said at once, later ones at most
// once per interval (a line then says how many came since), so a noisy line
// or a silent instrument costs one journal line a minute.
class FaultReport {
 public:
  explicit FaultReport(std::int64_t interval_ns = 60'000'000'000) : interval_ns_(interval_ns) {}
  // How many have come since the last report, when a report is due at NOW
  // with TOTAL so far; nullopt when none is due.
  std::optional<std::uint64_t> due(std::int64_t now_ns, std::uint64_t total);
  // Milliseconds until a report held back falls due (0: now), -1 for none.
  int due_ms(std::int64_t now_ns, std::uint64_t total) const;

 private:
  std::int64_t interval_ns_;
  std::uint64_t reported_ = 0;            // the total at the last report
  std::int64_t last_ns_ = INT64_MIN / 2;  // when the last report went
};

}  // namespace service
