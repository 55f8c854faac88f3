// record: every reading to a CSV file, beside the screen.
//
//   Recorder::open(pattern)  checks and opens the file now, before anything
//                    is drawn or sent: a new or empty file gets the header;
//                    a regular file of the effective user whose first line
//                    is exactly the header is appended to (a torn last line
//                    cut back to the last line end first); anything else
//                    (a symbolic link, a folder, a device, another user's
//                    file, a missing folder) or a file another program
//                    holds (flock) throws OpenError, whose what() is one
//                    line naming the file, the reason and what to do.
//                    PATTERN with strftime conversions (local time) names a
//                    new file whenever a row's own time gives another name.
//   pattern_warnings(pattern)
//                    what to warn of at the start: conversions the C
//                    library does not know, left in the name as they stand
//   on_reading()     the readings sink: copies the row into memory and
//                    returns (the program's thread never touches the disk)
//   counters()       rows written and lost so far (any thread)
//   finish(bound)    writes what is left, fsyncs and stops the recorder's
//                    thread, giving up after BOUND; the summary says what
//                    reached the file and what happened to it. Idempotent.
//   summary_line(s)  the summary as one line of text for stderr
//
// The recorder's thread wakes once a second and writes the rows that came
// in meanwhile, one write per file; it fdatasyncs every 10 s. A write that
// fails keeps the rows in memory (at most Tuning::max_rows, the oldest
// dropped and counted beyond that) and is tried again each second, going on
// at the byte where the file's last whole row ends. At each write and sync
// the file is checked against its name (FileWriter): a file deleted,
// renamed over, moved away or cut short by another program is noted (the
// summary, and Tuning::report at once) and recording goes on in the file
// opened again by name; rows that were in a file that is gone count as lost.
//
// File format: RFC 4180, LF line ends, UTF-8, the header
//   time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz
// Labels go in as the instrument sent them, also those that a spreadsheet
// would take for a formula ("=1+2"): the file holds the data, not a defence
// against the program that opens it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line_writer.h"
#include "readings.h"
#include "record_file.h"

namespace record {

inline constexpr const char* kHeader =
    "time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz";

struct Tuning {
  std::size_t max_rows = 200'000;  // rows waiting in memory at most
  // false: no thread of its own; write_now() does a wake-up's work on the
  // caller's thread (tests).
  bool own_thread = true;
  // Called on the recorder's thread with each note as it happens (a file
  // deleted, replaced, cut short; writes stalled and written again); empty:
  // the notes of the files wait for the summary.
  std::function<void(NoteKind, const std::string&)> report;
};

// One warning a line, without the program's name; none for a plain name.
std::vector<std::string> pattern_warnings(const std::string& pattern);

// "recorded 1200 rows, lost 35: ..." (without the program's name).
std::string summary_line(const Summary& s);
// The same for any line file: "VERB 1200 ITEMS, lost 35: ...".
std::string summary_text(const Summary& s, const std::string& verb, const std::string& items);

class Recorder final : public readings::Sink {
 public:
  static std::unique_ptr<Recorder> open(const std::string& pattern);
  static std::unique_ptr<Recorder> open(const std::string& pattern, const Tuning& tuning);
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void on_reading(const readings::Reading& reading, const readings::Setup* setup) override;
  readings::RecorderCounters counters() const;
  Summary finish(std::chrono::milliseconds bound);
  // Without a thread of its own: writes what waits now, as a wake-up would.
  void write_now();

  struct Impl;

 private:
  explicit Recorder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace record
