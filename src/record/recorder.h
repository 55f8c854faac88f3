// record: every reading to a CSV file, beside the screen.
//
//   Recorder::open(pattern)  checks and opens the file now, before anything
//                    is drawn or sent: a new or empty file gets the header;
//                    a regular file whose first line is exactly the header
//                    is appended to (a torn last line cut back to the last
//                    line end first); anything else, or a file another
//                    program holds (flock), throws OpenError, whose what()
//                    is one line naming the file and the reason. PATTERN
//                    with strftime conversions (local time) names a new
//                    file whenever a row's own time gives another name.
//   on_reading()     the readings sink: copies the row into memory and
//                    returns (the program's thread never touches the disk)
//   counters()       rows written and lost so far (any thread)
//   finish(bound)    writes what is left, fsyncs and stops the recorder's
//                    thread, giving up after BOUND; the summary says what
//                    reached the file. Idempotent.
//   summary_line(s)  the summary as one line of text for stderr
//
// The recorder's thread wakes once a second and writes the rows that came
// in meanwhile, one write per file; it fdatasyncs every 10 s. A write that
// fails keeps the rows in memory (at most Tuning::max_rows, the oldest
// dropped and counted beyond that) and is tried again each second, going on
// at the byte where the file's last whole row ends.
//
// File format: RFC 4180, LF line ends, UTF-8, the header
//   time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "readings.h"

namespace record {

inline constexpr const char* kHeader =
    "time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz";

class OpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Summary {
  std::uint64_t rows_written = 0;
  std::uint64_t rows_lost = 0;
  std::uint64_t bytes_cut = 0;  // a torn last line cut back at open
  std::string problem;          // why rows were lost or are unsure; empty: none
  bool finished = true;         // false: the bound ran out before the disk answered
};

struct Tuning {
  std::size_t max_rows = 200'000;  // rows waiting in memory at most
  // false: no thread of its own; write_now() does a wake-up's work on the
  // caller's thread (tests).
  bool own_thread = true;
};

// "recorded 1200 rows, lost 35: ..." (without the program's name).
std::string summary_line(const Summary& s);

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
