/*
 * Turns simulator entries into frame log text. Noise is held back until the next sent line, which
 * carries it in front; a received line in between leaves it held.
 */
#include "log.h"

#include <utility>

namespace sim {

std::string LogFormatter::format(const LogEntry& entry) {
  using framelog::Entry;
  if (entry.dir == LogEntry::Direction::noise) {
    noise_ += entry.frame;
    return {};
  }
  Entry e;
  e.end = entry.end;
  std::int64_t ns = entry.at.count();
  if (entry.dir == LogEntry::Direction::rx) {
    e.kind = framelog::Kind::host;
    e.bytes = entry.frame;
    e.verdict = framelog::check(e.bytes);
  } else {
    e.kind = framelog::Kind::instr;
    e.noise = static_cast<int>(noise_.size());
    e.bytes = std::exchange(noise_, {}) + entry.frame;
    e.verdict = framelog::check_sent(e.bytes);
    // The frame's last byte, its line end included (10 bits a character).
    if (baud_ > 0) {
      const auto n = static_cast<std::int64_t>(entry.frame.size() + framelog::end_bytes(e.end).size());
      // Adds the time from first to last character: 12 characters at 9600 baud give 11 * 10 bits,
      // about 11.46 ms.
      if (n > 0) ns += (n - 1) * 10'000'000'000LL / baud_;
    }
  }
  e.elapsed_ns = ns;
  e.unix_ns = start_unix_ns_ + ns;
  return framelog::format_entry(e);
}

}  // namespace sim
