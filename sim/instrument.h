// The instrument's command set: what it answers to each valid command and the
// state the commands leave it in. No I/O and no time; the session feeds it
// the payloads of valid frames and sends what it returns.
//
//   payload   reply           effect
//   "?"       "!"             -
//   ESC "D"   "R0"            data mode entered; kills cleared
//   "X"       "R" + self-test -
//   "D"       setup record    -
//   "G"       "R0"            streaming (first time with --long-line: the
//                             overlong line follows the reply)
//   "Knn"     "R0"            channel nn (01..12) killed; "K00" kills all
//   "H"       "R0"            streaming stopped
//   other     "R9"            -
//
// Faults: the first `silent` valid commands get no reply and have no effect;
// the next `wrong_reply` get "R0" (for "?") or "R1" (for all others) and have
// no effect either. Kills last until the next ESC "D".
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"

namespace sim {

constexpr int long_line_length = 300;  // payload and check digits

// The payload of the --long-line line: printable, long_line_length - 4 long.
std::string long_line_payload();

class Instrument {
 public:
  explicit Instrument(InstrumentConfig config);

  // Reply payloads to the valid command PAYLOAD, in sending order; empty
  // while the instrument plays silent.
  std::vector<std::string> handle(std::string_view payload);

  // As after power-on: not in data mode, not streaming, no channel killed.
  void power_on();

  bool streaming() const { return streaming_; }
  // True when channel CHANNEL (1-based) streams: labelled and not killed.
  bool streams(int channel) const;
  std::array<bool, channel_count> streaming_channels() const;
  const InstrumentConfig& config() const { return config_; }

 private:
  std::string perform(std::string_view payload);

  InstrumentConfig config_;
  std::array<bool, channel_count> killed_{};
  bool streaming_ = false;
  bool long_line_due_ = false;
  int valid_commands_ = 0;
};

}  // namespace sim
