/*
 * Builds the fixed-width setup reply by appending fields in position order; a field of the wrong
 * width would shift everything after it.
 */
#include "setup_record.h"

#include <cstdio>

namespace sim {

namespace {

// TEXT cut or blank padded to WIDTH.
std::string field(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

}  // namespace

std::string setup_record(const InstrumentConfig& config) {
  std::string r = "R";
  r += field(config.serial, 8);
  r += field(config.unit, 8);
  char number[32];
  std::snprintf(number, sizeof number, "%6.2f", config.max_temp);
  r += field(number, 6);
  r.push_back(line_end_code(config.end));
  // Each attribute is written for all channels before the next one starts. Twelve channels give 24
  // + 12 * (2 + 8 + 2 + 6) = 240 characters.
  for (const auto& ch : config.channels) r += field(ch.effective_type(), 2);
  for (const auto& ch : config.channels) r += field(ch.label, 8);
  for (const auto& ch : config.channels) {
    std::snprintf(number, sizeof number, "%02d", ch.effective_rate() % 100);
    r += number;
  }
  for (const auto& ch : config.channels) r += field(ch.effective_constant(), 6);
  return r;
}

}  // namespace sim
