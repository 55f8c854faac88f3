// The numbers the HTTP monitor reads from a request's text: /api/history's
// "seconds" argument and an event stream's Last-Event-ID, as the server has
// them from the HTTP library.
//
// Input: one byte, then the text, any bytes. Byte bit 0 clear: the text is
// the seconds argument (bit 1 set: the argument is not given at all). Bit 0
// set: the text is a Last-Event-ID, and the next 8 bytes (little-endian) the
// newest reading; with bit 1 set, those bytes' low 12 bits are instead how far
// the newest reading is past the one the text names, so that the edge of
// what is still held is reached.
//
// Oracles, against a reference read of the digits:
// - seconds: not given is the default; 1 to 9 digits and nothing else are
//   their value clamped to 1..history_max_s; anything else is refused;
// - Last-Event-ID: 1 to 19 digits and nothing else name a reading; the
//   stream starts after it when it is the newest or one of the `behind`
//   before it, else after the newest; never before newest - behind, never
//   after the newest.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "request_values.h"
#include "server.h"

namespace {

namespace limits = monitor::limits;

// The value of TEXT when it is 1 to MAX digits and nothing else.
std::optional<std::uint64_t> digits(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');  // 19 digits fit
  }
  return v;
}

void seconds(std::optional<std::string_view> value) {
  std::optional<int> want = limits::history_default_s;
  if (value) {
    const auto n = digits(*value, 9);
    want = n ? std::optional<int>(static_cast<int>(std::clamp<std::uint64_t>(*n, 1, limits::history_max_s)))
             : std::nullopt;
  }
  const std::optional<int> got = monitor::history_seconds(value);
  if (got != want)
    fuzz_finding("another window for the seconds argument", got ? std::to_string(*got) : "refused",
                 want ? std::to_string(*want) : "refused");
}

void event_id(std::string_view id, std::uint64_t newest) {
  const auto from = digits(id, 19);
  const std::uint64_t want = from && *from <= newest && newest - *from <= limits::behind ? *from : newest;
  const std::uint64_t got = monitor::stream_start(id, newest);
  if (got != want)
    fuzz_finding("the stream starts after another reading", std::to_string(got), std::to_string(want));
  if (got > newest || newest - got > limits::behind) fuzz_finding("the stream starts outside what is held");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t how = data[0];
  if (!(how & 1)) {
    const std::string_view text = as_text(data + 1, size - 1);
    seconds(how & 2 ? std::nullopt : std::optional<std::string_view>(text));
    return 0;
  }
  if (size < 9) return 0;
  std::uint64_t n = 0;
  std::memcpy(&n, data + 1, sizeof n);
  const std::string_view id = as_text(data + 9, size - 9);
  if (how & 2) {
    // The newest some way past the id's reading (wrapping, as a far id would).
    const auto named = digits(id, 19);
    n = named.value_or(0) + (n & 0xFFF);
  }
  event_id(id, n);
  return 0;
}
