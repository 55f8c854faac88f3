// One reading as the recorder keeps it until it is in the file: plain data,
// copied on the program's thread without allocating.
//
//   Row         the reading's time stamps and values, and which setup record
//               was known when it was decoded (0: none yet)
//   SetupText   the setup record's serial, unit and labels as CSV fields,
//               ready to paste into a row
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "readings.h"

namespace record {

struct Row {
  std::int64_t unix_ns = 0;
  std::int64_t elapsed_ns = 0;
  std::uint32_t setup = 0;  // 1-based index of the setup record; 0: none
  bool has_channel = false;
  bool has_temperature = false;
  bool has_frequency = false;
  int channel = 0;
  double temperature_K = 0;
  double frequency_Hz = 0;
};

Row make_row(const readings::Reading& reading, std::uint32_t setup);

struct SetupText {
  std::string serial;  // each a CSV field: trimmed, glyphs in UTF-8, quoted as needed
  std::string unit;
  std::array<std::string, readings::channel_count> labels;
};

SetupText make_setup_text(const readings::Setup& setup);

}  // namespace record
