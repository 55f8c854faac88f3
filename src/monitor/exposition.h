// exposition: the program's state in Prometheus' text format 0.0.4.
//
//   metrics_text(state, version)  every metric of the table below that has
//                                 a sample, each with # HELP and # TYPE
//
// The metrics come from one table: name, type, help, and how to read the
// samples from a snapshot. A metric whose value is not known yet (no setup
// record, no self-test) has no samples and is left out, never shown as 0.
// Text from the instrument is shown as its code page 437 glyphs in UTF-8,
// trailing blanks cut, and escaped as label values must be.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "readings.h"

namespace monitor {

std::string metrics_text(const readings::State& state, std::string_view version);

// The label of CHANNEL as the pages show it: glyphs in UTF-8, trailing
// blanks cut; empty without a setup record or outside 1..12.
std::string channel_label(const readings::State& state, int channel);
std::string instrument_text(std::string_view bytes);

// Nanoseconds as decimal seconds, exactly: 1700000000250000000 ->
// "1700000000.25".
std::string seconds_text(std::int64_t ns);
// A number as the shortest text that reads back as the same double.
std::string number_text(double v);

}  // namespace monitor
