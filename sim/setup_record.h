// The reply to the setup request "D": "R" and the 239 characters that
// describe the instrument, 240 in all. Positions (1-based):
//
//   1        "R"
//   2-9      serial number, blank padded
//   10-17    unit name, blank padded
//   18-23    maximum temperature, %6.2f
//   24       line end letter: C (CR), L (LF), B (CR LF)
//   25-48    channel types, 2 hex digits each     (channel i at 25+2(i-1))
//   49-144   channel labels, 8 characters each    (channel i at 49+8(i-1))
//   145-168  channel rates x 10, 2 digits each     (channel i at 145+2(i-1))
//   169-240  channel constants, 6 characters each (channel i at 169+6(i-1))
#pragma once

#include <string>

#include "config.h"

namespace sim {

constexpr int setup_record_length = 240;

std::string setup_record(const InstrumentConfig& config);

}  // namespace sim
