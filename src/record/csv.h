// The CSV text of a row (RFC 4180, LF line ends, UTF-8).
//
//   csv_field(out, text)    TEXT (UTF-8) as one field: quoted when it holds a
//                           comma, a quote or a line end, quotes doubled
//   instrument_field(out, bytes)
//                           bytes from the instrument: trailing blanks cut,
//                           each byte as its code page 437 glyph, then a field
//   RowFormatter::append(out, row, setup)
//                           one whole line: time, elapsed_s, serial, unit,
//                           channel, label, temperature_K, frequency_Hz, LF.
//                           Keeps the text of the last second it formatted,
//                           so a batch of rows costs one gmtime each second.
//   RowLines(rows, setups, formatter)
//                           rows as the lines a linefile::FileWriter writes
//   csv_kind()              the record file for it: its header, "record to",
//                           "rows"
//
// No line end ever appears inside a field: instrument bytes 0Ah and 0Dh are
// glyphs too, so every line of a record file is exactly one row. Opening a
// file relies on that to find the last whole row.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_writer.h"
#include "row.h"
#include "time_text.h"

namespace record {

void csv_field(std::string& out, std::string_view text);
void instrument_field(std::string& out, std::string_view bytes);

// The times (time_text.h).
using ::append_seconds_ms;
using ::append_utc_ms;
// The shortest text that reads back as the same double.
void append_double(std::string& out, double value);

class RowFormatter {
 public:
  void append(std::string& out, const Row& row, const SetupText* setup);

 private:
  UtcMsText utc_;
};

class RowLines final : public linefile::Lines {
 public:
  RowLines(std::span<const Row> rows, const std::vector<SetupText>& setups, RowFormatter& formatter)
      : rows_(rows), setups_(setups), formatter_(formatter) {}
  std::size_t count() const override { return rows_.size(); }
  std::int64_t unix_ns(std::size_t i) const override { return rows_[i].unix_ns; }
  void append(std::string& out, std::size_t i) override;

 private:
  std::span<const Row> rows_;
  const std::vector<SetupText>& setups_;
  RowFormatter& formatter_;
};

const linefile::FileKind& csv_kind();

}  // namespace record
