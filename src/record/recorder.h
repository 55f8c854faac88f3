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
//
// File format: RFC 4180, LF line ends, UTF-8, the header
//   time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz
#pragma once

#include <chrono>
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

class Recorder final : public readings::Sink {
 public:
  static std::unique_ptr<Recorder> open(const std::string& pattern);
  ~Recorder() override;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void on_reading(const readings::Reading& reading, const readings::Setup* setup) override;
  readings::RecorderCounters counters() const;
  Summary finish(std::chrono::milliseconds bound);

  struct Impl;

 private:
  explicit Recorder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace record
