/*
 * Turns a simulator log into frames, and the instrument's data frames into the rows the program
 * should print, so tests can compare the two. The filters keep log order, and expected_rows drops
 * the frames that expected_row refuses. is_data_row and row_channel work from the other side, on
 * rows as the program shows them.
 */
#include "sim_log.h"

#include "line.h"
#include "log_format.h"
#include "text_file.h"

#include <charconv>
#include <regex>
#include <sstream>

namespace systest {

namespace {

std::string pad_left(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

}  // namespace

std::vector<Frame> parse_log(const std::string& log) {
  std::vector<Frame> frames;
  for (const auto& e : framelog::read_log(log).entries) {
    if (!framelog::is_frame(e)) continue;
    Frame f;
    f.seconds = static_cast<double>(e.elapsed_ns) / 1e9;
    f.received = e.kind == framelog::Kind::host;
    f.text = shown(e.bytes);
    frames.push_back(f);
  }
  return frames;
}

std::vector<std::string> received_frames(const std::vector<Frame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames)
    if (f.received) out.push_back(f.text);
  return out;
}

std::vector<double> times_received(const std::vector<Frame>& frames, const std::string& text) {
  std::vector<double> out;
  for (const auto& f : frames)
    if (f.received && f.text == text) out.push_back(f.seconds);
  return out;
}

std::optional<std::string> expected_row(const Frame& f) {
  if (f.received || f.text.size() < 6 || f.text.compare(0, 2, "D ") != 0) return std::nullopt;
  // Payload and four check digits: "D", channel, temperature, frequency.
  std::istringstream in(f.text.substr(0, f.text.size() - 4));
  std::string d, channel, kelvin, hertz, extra;
  if (!(in >> d >> channel >> kelvin >> hertz) || (in >> extra)) return std::nullopt;
  int ch = 0;
  const auto [ptr, ec] = std::from_chars(channel.data(), channel.data() + channel.size(), ch);
  // from_chars stops at the first non-digit without an error, so the end pointer is checked too:
  // "3x" would otherwise pass as channel 3.
  if (ec != std::errc() || ptr != channel.data() + channel.size()) return std::nullopt;
  // Going through int drops the leading zero, so "03" becomes " 3"; "4.18" and "2048.500" get two
  // blanks each. A longer value is kept whole and widens the row.
  return pad_left(std::to_string(ch), 2) + ":   " + pad_left(kelvin, 6) + " K   " + pad_left(hertz, 10) + " Hz";
}

std::vector<std::string> expected_rows(const std::vector<Frame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames)
    if (auto row = expected_row(f)) out.push_back(*row);
  return out;
}

bool is_data_row(const std::string& row) {
  static const std::regex pattern(R"(^[ 0-9]{2}:   [ 0-9.-]{6} K   [ 0-9.]{10} Hz$)");
  return std::regex_match(row, pattern);
}

// Expects a row that is_data_row accepts. from_chars does not skip blanks, hence the loop, and its
// range ends before the colon; two blanks there give 0.
int row_channel(const std::string& row) {
  int ch = 0;
  const char* first = row.data();
  while (*first == ' ') ++first;
  std::from_chars(first, row.data() + 2, ch);
  return ch;
}

}  // namespace systest
