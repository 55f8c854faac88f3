/*
 * Answers host commands from a small state: whether data lines flow, which channels are killed and
 * how many valid commands have come. handle() counts the command and plays the silent and
 * wrong-reply faults first; only what passes them reaches perform(), which changes the state.
 * streams() combines labels and kills.
 */
#include "instrument.h"

#include <utility>

#include "setup_record.h"

namespace sim {

std::string long_line_payload() {
  std::string s;
  // 296 letters; the four check digits make 300.
  for (int i = 0; i < long_line_length - 4; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

Instrument::Instrument(InstrumentConfig config) : config_(std::move(config)) {
  long_line_due_ = config_.faults.long_line;
}

// The command count and a long line still due are kept.
void Instrument::power_on() {
  streaming_ = false;
  killed_ = {};
}

bool Instrument::streams(int channel) const {
  if (channel < 1 || channel > channel_count) return false;
  const auto i = static_cast<std::size_t>(channel - 1);
  return config_.channels[i].labelled() && !killed_[i];
}

std::array<bool, channel_count> Instrument::streaming_channels() const {
  std::array<bool, channel_count> on{};
  for (int ch = 1; ch <= channel_count; ++ch) on[static_cast<std::size_t>(ch - 1)] = streams(ch);
  return on;
}

std::vector<std::string> Instrument::handle(std::string_view payload) {
  const int n = ++valid_commands_;
  const auto& f = config_.faults;
  if (n <= f.silent) return {};
  // With silent 2 and wrong_reply 1, command 3 lands here and command 4 is performed.
  if (n <= f.silent + f.wrong_reply) return {payload == "?" ? "R0" : "R1"};

  std::vector<std::string> out{perform(payload)};
  // A "G" swallowed by the faults above leaves the long line due.
  if (payload == "G" && long_line_due_) {
    long_line_due_ = false;
    out.push_back(long_line_payload());
  }
  return out;
}

std::string Instrument::perform(std::string_view payload) {
  if (payload == "?") return "!";
  // Split because "\x1BD" would read D as a hex digit.
  if (payload ==
      "\x1B"
      "D") {
    killed_ = {};
    return "R0";
  }
  if (payload == "X") return "R" + config_.faults.self_test;
  if (payload == "D") return setup_record(config_);
  if (payload == "G") {
    streaming_ = true;
    return "R0";
  }
  if (payload == "H") {
    streaming_ = false;
    return "R0";
  }
  if (payload.size() == 3 && payload[0] == 'K') {
    const char hi = payload[1], lo = payload[2];
    if (hi >= '0' && hi <= '9' && lo >= '0' && lo <= '9') {
      // "K07" gives 7, index 6; "K13" falls through to "R9".
      const int ch = (hi - '0') * 10 + (lo - '0');
      if (ch == 0) {
        killed_.fill(true);
        return "R0";
      }
      if (ch <= channel_count) {
        killed_[static_cast<std::size_t>(ch - 1)] = true;
        return "R0";
      }
    }
  }
  return "R9";
}

}  // namespace sim
