// The measurements the instrument streams: one data line at a time, for the
// streaming channels in turn, with temperatures that wander slowly around a
// plausible value per channel, or around the channel's curve of a cooldown
// or a warm-up (profile.h). Each channel's sensor gives a frequency that rises
// with its temperature: f0 + 10 Hz/K, f0 near 2000 Hz. Deterministic from the
// seed and the times asked for.
//
// Data line payload, 20 characters: "D nn kkk.kk fffff.fff"
//   "D", blank, channel (2 digits), blank, kelvin (%6.2f), blank, hertz (%8.3f)
#pragma once

#include <array>
#include <optional>
#include <string>

#include "config.h"
#include "random.h"

namespace sim {

constexpr int data_line_length = 20;

std::string data_line_payload(int channel, double kelvin, double hertz);

class DataSource {
 public:
  explicit DataSource(const InstrumentConfig& config);

  // Payload of the next data line: the first channel after the last one sent
  // that is on in ON, wrapping around, as measured SECONDS into the profile;
  // nullopt when no channel is on.
  std::optional<std::string> next(const std::array<bool, channel_count>& on, double seconds = 0);

 private:
  struct ChannelState {
    double base = 0;     // kelvin the channel settles around
    double resting = 0;  // kelvin at rest, for a cooldown or a warm-up
    double settle = 1;   // share of the profile time its way takes
    double kelvin = 0;
    double deviation = 0;  // from the curve, for a cooldown or a warm-up
    double offset = 0;     // hertz of this sensor's oscillator at 0 K
  };
  std::string sample(int channel, double seconds);

  RandomSource random_;
  double max_temp_;
  ProfileKind profile_;
  double profile_seconds_;
  std::array<ChannelState, channel_count> channels_{};
  int last_ = 0;  // channel of the previous line, 0 before the first
};

}  // namespace sim
