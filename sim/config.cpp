/*
 * Derives what a channel reports from its label where nothing was set, and maps the line-end
 * choice to its bytes, its log name and its setup-record letter. Nothing derived is stored, so a
 * later label change also changes an unset type, rate and constant.
 */
#include "config.h"

#include <cstdio>

namespace sim {

std::string_view line_end_bytes(line_end end) {
  switch (end) {
    case line_end::cr: return "\r";
    case line_end::lf: return "\n";
    // Leaves the switch for the shared return below, so every path returns a value.
    case line_end::crlf: break;
  }
  return "\r\n";
}

framelog::End log_end(line_end end) {
  switch (end) {
    case line_end::cr: return framelog::End::cr;
    case line_end::lf: return framelog::End::lf;
    case line_end::crlf: break;
  }
  return framelog::End::crlf;
}

char line_end_code(line_end end) {
  switch (end) {
    case line_end::cr: return 'C';
    case line_end::lf: return 'L';
    case line_end::crlf: break;
  }
  return 'B';
}

std::string channel_config::effective_type() const {
  return type.value_or(labelled() ? "01" : "00");
}

int channel_config::effective_rate() const { return rate.value_or(labelled() ? 25 : 0); }

std::string channel_config::effective_constant() const {
  return constant.value_or(labelled() ? "K1.000" : "");
}

std::array<channel_config, channel_count> instrument_config::default_channels() {
  std::array<channel_config, channel_count> ch{};
  const char* labels[] = {"INLET", "OUTLET", "COLDHEAD", "SHIELD", "SAMPLE", "MAGNET"};
  // Channels 7 to 12 keep the empty label they were initialised with.
  for (int i = 0; i < 6; ++i) ch[static_cast<std::size_t>(i)].label = labels[i];
  return ch;
}

void instrument_config::label_all() {
  for (int i = 0; i < channel_count; ++i) {
    char text[16];
    // i = 0 gives "CHAN-01": seven characters, within the eight a label may have.
    std::snprintf(text, sizeof text, "CHAN-%02d", i + 1);
    channels[static_cast<std::size_t>(i)].label = text;
  }
}

void instrument_config::unlabel_all() {
  for (auto& ch : channels) ch.label.clear();
}

}  // namespace sim
