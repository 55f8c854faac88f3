// Helpers of the simulator's pure-logic tests: an independent CRC, cutting
// the output into lines, and driving a session through virtual time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "session.h"

namespace sim_test {

using namespace std::chrono_literals;

// Bit by bit, so it does not share the table the code under test uses.
std::uint16_t reference_crc(std::string_view bytes);
std::string reference_frame(std::string_view payload);

// Lines of OUT cut at CR, LF or CR LF; the last one only if it is complete.
std::vector<std::string> split_lines(std::string_view out);

// A config that answers at once (unpaced), so replies are whole in one step.
sim::InstrumentConfig unpaced();

// Steps S from FROM to TO every STEP and returns all it sent.
std::string run(sim::Session& s, sim::SimTime from, sim::SimTime to, sim::SimTime step);

// Sends RECEIVED to S at AT, then steps it every STEP up to UNTIL; returns
// all it sent.
std::string send_and_run(sim::Session& s, sim::SimTime at, std::string_view received, sim::SimTime until,
                         sim::SimTime step);

// True when TEXT has the layout of PATTERN, character by character: '9' a
// digit, '_' a digit or a blank, 'H' an uppercase hex digit, anything else
// itself.
bool fits(std::string_view pattern, std::string_view text);

// The data lines (payloads, check digits removed) among LINES.
std::vector<std::string> data_payloads(const std::vector<std::string>& lines);

}  // namespace sim_test
