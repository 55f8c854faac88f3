// The program's --log: every frame it sends and every line it takes from the
// receive ring, in the frame log's lines (log_format.h), beside the screen
// and without changing what the program does.
//
//   FrameLog::open(pattern, options)
//                  checks, locks and opens the file now, before anything is
//                  drawn or sent, as the record's (linefile::open_line_file,
//                  with log_kind()); throws linefile::OpenError. A strftime
//                  PATTERN starts a new file when an entry's time gives
//                  another name.
//   install()      starts listening: the io bus trace, the ring's take
//                  trace (ser::take_trace) and the phases; before OPENSER
//   finish(bound)  at the end, once no byte can arrive any more (the line
//                  released): what was left in the ring, then the file
//                  written, synced and closed as the record's is
//   summary_line(s)  "logged 1234 lines, lost 0" (without the program's name)
//
// Where the facts come from, and what they cost the program:
//   - bytes received: the io bus trace sees the receive handler's RBR read
//     and its end of interrupt, on the program's thread (the handler runs
//     at its wait points); the ring's indexes before and after tell whether
//     the byte was stored (and in which slot), dropped (the ring full) or
//     skipped (the LF of a CR LF). A slot table beside the ring keeps each
//     stored byte as received and when; without --log the trace is not set
//     and costs nothing.
//   - lines taken: READLNSER's trace names the slots it took, so each entry
//     has the line exactly as the program took it, its line end as it came
//     and the time its last byte came. A line whose CR came last is held
//     until the next byte says whether an LF follows, at most
//     LogOptions::cr_hold.
//   - frames sent: the trace sees every byte written to THR; a command's
//     sending count is the program's own (readings' pending command).
//   - phases: a readings sink.
// The program's thread only copies (a few hundred nanoseconds a line); the
// log's own thread (linefile::LineWriter) formats and writes once a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "line_writer.h"

namespace framelog {

struct LogOptions {
  std::string program = "tambrixole-demo";
  std::string version;
  std::size_t max_lines = 200'000;  // entries waiting in memory at most
  // How long a line whose CR came last waits for the next byte (is it the
  // CR of a CR LF?) before it is written with its CR alone.
  std::chrono::nanoseconds cr_hold = std::chrono::milliseconds(200);
  linefile::WriterOptions writer;  // its title is the log's own
};

std::string summary_line(const linefile::Summary& s);

class FrameLog {
 public:
  static std::unique_ptr<FrameLog> open(const std::string& pattern, const LogOptions& options);
  ~FrameLog();
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;

  void install();
  linefile::Summary finish(std::chrono::milliseconds bound);
  // Without a thread of its own: what waits is written now (tests).
  void write_now();

  struct Impl;

 private:
  explicit FrameLog(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The file kind for linefile: the header, "log to", "lines".
const linefile::FileKind& log_kind();

}  // namespace framelog
