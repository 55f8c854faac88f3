/*
 * Turns request text into bounded numbers, checking length and digits before converting so that
 * std::stol and std::stoull stay in range.
 */
#include "request_values.h"

#include <algorithm>
#include <string>

#include "server.h"

namespace monitor {

namespace {

// True for empty text, so both callers rule that out first.
bool all_digits(std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; }

}  // namespace

std::optional<int> history_seconds(std::optional<std::string_view> value) {
  if (!value) return limits::history_default_s;
  const std::string_view text = *value;
  if (text.empty() || text.size() > 9 || !all_digits(text)) return std::nullopt;
  const long n = std::stol(std::string(text));
  return static_cast<int>(std::clamp<long>(n, 1, limits::history_max_s));
}

std::uint64_t stream_start(std::string_view id, std::uint64_t newest) {
  if (id.empty() || id.size() >= 20 || !all_digits(id)) return newest;
  const std::uint64_t from = std::stoull(std::string(id));
  // Testing the order first keeps the unsigned subtraction from wrapping; with newest 5000, 2952
  // is kept but 2951 gives 5000.
  return from <= newest && newest - from <= limits::behind ? from : newest;
}

}  // namespace monitor
