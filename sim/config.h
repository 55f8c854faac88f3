// What the simulated instrument is: its identity and channels as the setup
// record reports them, how it streams, and the faults it is told to show.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log_format.h"
#include "profile.h"

namespace sim {

constexpr int channel_count = 12;

enum class LineEnd { cr, lf, crlf };

// The bytes that end every line the instrument sends.
std::string_view line_end_bytes(LineEnd end);
// The same as the frame log names it.
framelog::End log_end(LineEnd end);
// The letter the setup record uses for it: 'C', 'L' or 'B'.
char line_end_code(LineEnd end);

// One channel. A channel with an empty label is unlabelled: it is reported
// with a blank label and never streams. Type, rate and constant follow the
// label unless set: "01", 25 (2.5) and "K1.000" for a labelled channel,
// "00", 0 and blanks for an unlabelled one.
struct ChannelConfig {
  std::string label;                    // at most 8 characters
  std::optional<std::string> type;      // two uppercase hex digits
  std::optional<int> rate;              // rate x 10, 0..99
  std::optional<std::string> constant;  // at most 6 characters

  bool labelled() const { return !label.empty(); }
  std::string effective_type() const;
  int effective_rate() const;
  std::string effective_constant() const;
};

struct FaultConfig {
  std::string self_test = "000";  // ROM, RAM, stored data; '0' = passed
  int silent = 0;                 // first valid commands left unanswered
  int wrong_reply = 0;            // then this many answered wrongly
  double bad_crc = 0.0;           // fraction of lines with wrong check digits
  double noise = 0.0;             // chance per line of a garbage burst before it
  bool long_line = false;         // one overlong line after the first "G"
  double outage_at = 0;           // seconds after the first "G": the outage begins
  double outage_for = 0;          // how long it sends and answers nothing; 0: none
};

struct InstrumentConfig {
  std::string serial = "TX-04127";  // at most 8 characters
  std::string unit = "LAB-2";       // at most 8 characters
  double max_temp = 400.0;          // kelvin, 0..999.99
  LineEnd end = LineEnd::crlf;
  std::array<ChannelConfig, channel_count> channels = default_channels();
  int rate = 12;    // data lines per second, all channels together
  int baud = 9600;  // line speed, 10 bits a character; 0 = unpaced
  std::uint64_t seed = 1;
  ProfileKind profile = ProfileKind::steady;
  double profile_seconds = 1800;  // a cooldown's or a warm-up's length
  FaultConfig faults;

  // Six labelled channels (1..6), six blank ones.
  static std::array<ChannelConfig, channel_count> default_channels();
  // Labels "CHAN-01".."CHAN-12".
  void label_all();
  void unlabel_all();
};

}  // namespace sim
