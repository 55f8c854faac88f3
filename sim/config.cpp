/*
 * Translates line ends into three notations and derives channel values from whether a label is
 * present.
 */
#include "config.h"

#include <cstdio>

namespace sim {

std::string_view line_end_bytes(LineEnd end) {
  switch (end) {
    case LineEnd::cr: return "\r";
    case LineEnd::lf: return "\n";
    case LineEnd::crlf: break;
  }
  // Also the result for a value outside the enum.
  return "\r\n";
}

framelog::End log_end(LineEnd end) {
  switch (end) {
    case LineEnd::cr: return framelog::End::cr;
    case LineEnd::lf: return framelog::End::lf;
    case LineEnd::crlf: break;
  }
  return framelog::End::crlf;
}

char line_end_code(LineEnd end) {
  switch (end) {
    case LineEnd::cr: return 'C';
    case LineEnd::lf: return 'L';
    case LineEnd::crlf: break;
  }
  return 'B';
}

// A set value wins, even an empty one; otherwise relabelling changes the result, as nothing is
// cached.
std::string ChannelConfig::effective_type() const { return type.value_or(labelled() ? "01" : "00"); }

int ChannelConfig::effective_rate() const { return rate.value_or(labelled() ? 25 : 0); }

std::string ChannelConfig::effective_constant() const { return constant.value_or(labelled() ? "K1.000" : ""); }

std::array<ChannelConfig, channel_count> InstrumentConfig::default_channels() {
  std::array<ChannelConfig, channel_count> ch{};
  const char* labels[] = {"INLET", "OUTLET", "COLDHEAD", "SHIELD", "SAMPLE", "MAGNET"};
  // Channels 7 to 12 keep the empty label and so count as unlabelled.
  for (int i = 0; i < 6; ++i) ch[static_cast<std::size_t>(i)].label = labels[i];
  return ch;
}

void InstrumentConfig::label_all() {
  for (int i = 0; i < channel_count; ++i) {
    char text[16];
    // Seven characters, "CHAN-01" for i = 0, within the label's 8.
    std::snprintf(text, sizeof text, "CHAN-%02d", i + 1);
    channels[static_cast<std::size_t>(i)].label = text;
  }
}

void InstrumentConfig::unlabel_all() {
  // A type, rate or constant that was set stays and still overrides the blank defaults.
  for (auto& ch : channels) ch.label.clear();
}

}  // namespace sim
