// record: every reading to a CSV file, beside the screen, written by a
// linefile::LineWriter so that the program's thread never touches the disk.
// What the user sees of it (the file's rows, what is refused, what happens
// when the file fails or is taken away) is in tambrixole-demo(1), RECORD
// FILE.
//
//   Recorder::open(pattern)  checks, locks and opens the file now, before
//                    anything is drawn or sent (linefile::open_line_file);
//                    throws linefile::OpenError, whose what() is one line
//                    naming the file, the reason and what to do. PATTERN
//                    with strftime conversions (local time) names a new
//                    file whenever a row's own time gives another name.
//   on_reading()     the readings sink: copies the row into memory and
//                    returns
//   counters()       rows written and lost so far (any thread)
//   finish(bound)    writes what is left, fsyncs and stops the recorder's
//                    thread, giving up after BOUND; the summary says what
//                    reached the file and what happened to it. Idempotent.
//   summary_line(s)  the summary as one line of text for stderr
//
// The rows are copied on the program's thread (Intake) and formatted on the
// recorder's (RowLines), so that a reading costs the program a copy. Labels
// go in as the instrument sent them, formulas too: the file holds the data,
// not a defence against the program that opens it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "line_writer.h"
#include "readings.h"

namespace record {

// The first line of every record file.
inline constexpr const char* csv_header = "time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz";

struct Tuning {
  std::size_t max_rows = 200'000;  // rows waiting in memory at most
  // false: no thread of its own; write_now() does a wake-up's work on the
  // caller's thread (tests).
  bool own_thread = true;
  // Called on the recorder's thread with each note as it happens (a file
  // deleted, replaced, cut short; writes stalled and written again); empty:
  // the notes of the files wait for the summary.
  std::function<void(linefile::NoteKind, const std::string&)> report;
};

// "recorded 1200 rows, lost 35: ..." (without the program's name).
std::string summary_line(const linefile::Summary& s);

class Recorder final : public readings::Sink {
 public:
  static std::unique_ptr<Recorder> open(const std::string& pattern);
  static std::unique_ptr<Recorder> open(const std::string& pattern, const Tuning& tuning);
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void on_reading(const readings::Reading& reading, const readings::Setup* setup) override;
  readings::RecorderCounters counters() const;
  linefile::Summary finish(std::chrono::milliseconds bound);
  // Without a thread of its own: writes what waits now, as a wake-up would.
  void write_now();

  struct Impl;

 private:
  explicit Recorder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace record
