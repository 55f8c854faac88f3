/*
 * Gives the session tests their own check digits, line cutting and virtual-time driver.
 * send_and_run hands the input over in one step and leaves the rest to run; split_lines and
 * data_payloads can then reduce the output to bare data. Nothing here keeps state between calls.
 */
#include "test_support.h"

namespace sim_test {

std::uint16_t reference_crc(std::string_view bytes) {
  // Starts at 0 and takes each byte from its high bit: "?" alone gives C7BC, hence the frame
  // ?C7BC.
  std::uint16_t crc = 0;
  for (char c : bytes) {
    crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c) << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

std::string reference_frame(std::string_view payload) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const std::uint16_t crc = reference_crc(payload);
  std::string out(payload);
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(crc >> shift) & 0xF]);
  return out;
}

std::vector<std::string> split_lines(std::string_view out) {
  std::vector<std::string> lines;
  std::string cur;
  bool after_cr = false;
  for (char c : out) {
    // LF straight after CR ends no second line: CR LF between A and B gives no empty line there.
    if (c == '\n' && after_cr) {
      after_cr = false;
      continue;
    }
    after_cr = c == '\r';
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return lines;
}

sim::InstrumentConfig unpaced() {
  sim::InstrumentConfig c;
  c.baud = 0;
  return c;
}

std::string run(sim::Session& s, sim::SimTime from, sim::SimTime to, sim::SimTime step) {
  std::string out;
  // STEP must be above zero or this never ends; TO is included only if a step lands on it.
  for (auto t = from; t <= to; t += step) out += s.step(t);
  return out;
}

std::string send_and_run(sim::Session& s, sim::SimTime at, std::string_view received, sim::SimTime until,
                         sim::SimTime step) {
  std::string out = s.step(at, received);
  return out + run(s, at + step, until, step);
}

bool fits(std::string_view pattern, std::string_view text) {
  if (pattern.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char p = pattern[i], c = text[i];
    const bool digit = c >= '0' && c <= '9';
    const bool ok = p == '9'   ? digit
                    : p == '_' ? digit || c == ' '
                    : p == 'H' ? digit || (c >= 'A' && c <= 'F')
                               : c == p;
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> data_payloads(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.size() == 24 && l[0] == 'D') out.push_back(l.substr(0, 20));
  return out;
}

}  // namespace sim_test
