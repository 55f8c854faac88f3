// One data line through DODATALINE, as the receive path hands it over: the
// payload cut at any length, then its four check digits. The fields are
// made from edge values more often than from any bytes: channels 0, 1, 12
// and 13 (also as "$C" and "$D"), blanks before or after, signs, exponents,
// values that round at the last place shown.
//
// Oracles, from a decoder written here from the line's layout (channel at
// 3-4, temperature at 6-11, frequency at 13-20, each the number its whole
// field spells, else none):
// - the reading handed on has exactly those three values, a field that is
//   not a number none (never a 0 in its place);
// - the row on the screen is the channel in 2, ":   ", the temperature in
//   6 with 2 decimals, " K   ", the frequency in 10 with 3, " Hz", each 0
//   where its field is not a number, the reals as reference_real gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "crc_reference.h"
#include "crt.h"
#include "dataline.h"
#include "readings.h"
#include "real_reference.h"
#include "sertext.h"
#include "test_console.h"

namespace {

// --- the decoder of reference -------------------------------------------

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool at(char c) const { return i < s.size() && s[i] == c; }
  bool digit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An optional sign, then decimal digits or "$" and hex digits; a decimal
// must fit 32 bits signed, hex digits make a 32-bit word.
std::optional<std::int64_t> integer_at(Cursor& c) {
  const bool minus = c.at('-');
  if (minus || c.at('+')) ++c.i;
  if (c.at('$')) {
    ++c.i;
    std::uint32_t word = 0;
    const std::size_t from = c.i;
    for (; c.i < c.s.size() && hex_value(c.s[c.i]) >= 0; ++c.i)
      word = (word << 4) | static_cast<std::uint32_t>(hex_value(c.s[c.i]));
    if (c.i == from) return std::nullopt;
    return static_cast<std::int32_t>(minus ? 0u - word : word);
  }
  if (!c.digit()) return std::nullopt;
  std::int64_t v = 0;
  bool too_big = false;
  for (; c.digit(); ++c.i) {
    v = v * 10 + (c.s[c.i] - '0');
    too_big = too_big || v > 2147483648LL;
  }
  v = minus ? -v : v;
  if (too_big || v > 2147483647LL || v < -2147483648LL) return std::nullopt;
  return v;
}

Cursor after_blanks(std::string_view field) {
  Cursor c{field};
  while (c.at(' ')) ++c.i;
  return c;
}

std::optional<std::int16_t> channel_of(std::string_view field) {
  Cursor c = after_blanks(field);
  const auto v = integer_at(c);
  if (!v || c.i != field.size()) return std::nullopt;
  return static_cast<std::int16_t>(*v);
}

// Sign, digits, optionally "." and digits, optionally E or e and an integer
// within -63..63; a value beyond the real type (2^127) is none. The value
// is the C library's nearest double to the decimal.
std::optional<double> real_of(std::string_view field) {
  Cursor c = after_blanks(field);
  std::string plain;
  if (c.at('-') || c.at('+')) plain.push_back(field[c.i++]);
  if (!c.digit()) return std::nullopt;
  while (c.digit()) plain.push_back(field[c.i++]);
  if (c.at('.')) {
    plain.push_back(field[c.i++]);
    if (!c.digit()) return std::nullopt;
    while (c.digit()) plain.push_back(field[c.i++]);
  }
  if (c.at('E') || c.at('e')) {
    ++c.i;
    const auto e = integer_at(c);
    if (!e || *e < -63 || *e > 63) return std::nullopt;
    plain += "e" + std::to_string(*e);
  }
  if (c.i != field.size()) return std::nullopt;
  const double v = std::strtod(plain.c_str(), nullptr);
  if (std::fabs(v) > std::ldexp(1.0, 127)) return std::nullopt;
  return v;
}

std::string_view field(std::string_view line, std::size_t position, std::size_t count) {
  if (position - 1 >= line.size()) return {};
  return line.substr(position - 1, count);
}

// --- making a line --------------------------------------------------------

using reference::crc16;

std::string fit(std::string text, std::size_t width, bool blanks_after) {
  if (text.size() > width) text.resize(width);
  const std::string pad(width - text.size(), ' ');
  return blanks_after ? text + pad : pad + text;
}

std::string channel_field(FuzzedDataProvider& in) {
  static const char* const edges[] = {"00", "01", "12", "13", "$C", "$D", "$c", " 0", " 1", "11",
                                      "-1", "+1", "1 ", "$",  "",   " ",  "99", "-9", "$0", "0C"};
  const auto pick = in.ConsumeIntegralInRange<std::size_t>(0, std::size(edges) + 1);
  if (pick < std::size(edges)) return edges[pick];
  if (pick == std::size(edges)) return fit(std::to_string(in.ConsumeIntegralInRange(-9, 99)), 2, false);
  return in.ConsumeBytesAsString(2);
}

// A real of WIDTH characters: a number written in one of the ways the
// instrument (or a faulty one) could, or any bytes.
std::string real_field(FuzzedDataProvider& in, std::size_t width) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: {  // fixed point, blanks before (or after: not a number)
      const auto v = in.ConsumeIntegralInRange<std::int64_t>(-99'999, 9'999'999);
      const int places = in.ConsumeIntegralInRange(0, 4);
      long long unit = 1;
      for (int i = 0; i < places; ++i) unit *= 10;
      char t[32];
      if (places == 0)
        std::snprintf(t, sizeof t, "%lld", static_cast<long long>(v));
      else
        std::snprintf(t, sizeof t, "%s%lld.%0*lld", v < 0 ? "-" : "", std::llabs(v) / unit, places,
                      std::llabs(v) % unit);
      return fit(t, width, in.ConsumeIntegralInRange(0, 7) == 0);
    }
    case 1: {  // a mantissa and an exponent, the exponent maybe out of range or in hex
      std::string t = std::to_string(in.ConsumeIntegralInRange(0, 99));
      if (in.ConsumeBool()) t += "." + std::to_string(in.ConsumeIntegralInRange(0, 9));
      t += in.ConsumeBool() ? "E" : "e";
      if (in.ConsumeBool()) t += in.ConsumeBool() ? "-" : "+";
      t += in.ConsumeBool() ? "$" + std::string(1, "0123456789ABCDEFa"[in.ConsumeIntegralInRange(0, 16)])
                            : std::to_string(in.ConsumeIntegralInRange(0, 70));
      return fit(t, width, false);
    }
    case 2: {  // a last place of 5, or just below and above it
      const int shown = width == 6 ? 2 : 3;
      std::string t =
          std::to_string(in.ConsumeIntegralInRange(0, 999)) + "." +
          fit(std::to_string(in.ConsumeIntegralInRange(0, 999)), static_cast<std::size_t>(shown), false) + "5";
      for (auto& ch : t) ch = ch == ' ' ? '0' : ch;
      if (in.ConsumeBool()) t = "-" + t;
      return fit(t, width, false);
    }
    case 3: {  // forms that are not numbers
      static const char* const odd[] = {"",         "-",   "+",     ".",    "1.", ".5",   "1.2.3",
                                        "1E",       "1E+", "--1",   "1e64", "$1", "2E38", "1.7E38",
                                        "1.702E38", "-0",  "-0.00", "1,5",  "0x1"};
      return fit(odd[in.ConsumeIntegralInRange<std::size_t>(0, std::size(odd) - 1)], width, in.ConsumeBool());
    }
    default: return in.ConsumeBytesAsString(width);
  }
}

// --- what DODATALINE did --------------------------------------------------

struct Taken final : readings::Sink {
  std::vector<readings::Reading> readings;
  void on_reading(const readings::Reading& r, const readings::Setup*) override { readings.push_back(r); }
};

std::string show(const std::optional<double>& v) {
  if (!v) return "none";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", *v);
  return buf;
}

bool same(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || (*a == *b && std::signbit(*a) == std::signbit(*b)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static console::TestConsole con;
  FuzzedDataProvider in(data, size);
  std::string payload = "D";
  payload += in.ConsumeBytesAsString(1);
  payload += channel_field(in);
  payload += in.ConsumeBytesAsString(1);
  payload += real_field(in, 6);
  payload += in.ConsumeBytesAsString(1);
  payload += real_field(in, 8);
  // Cut short (the fields then reach into the check digits), or longer.
  if (in.ConsumeIntegralInRange(0, 3) == 0)
    payload.resize(in.ConsumeIntegralInRange<std::size_t>(1, payload.size()));
  else
    payload += in.ConsumeRandomLengthString(SERSTRMAX - 24);
  char check[5];
  std::snprintf(check, sizeof check, "%04X", crc16(payload));
  const std::string line = payload + check;

  const auto channel = channel_of(field(line, 3, 2));
  const auto temperature = real_of(field(line, 6, 6));
  const auto frequency = real_of(field(line, 13, 8));
  char chnl[8];
  std::snprintf(chnl, sizeof chnl, "%2d", channel.value_or(0));
  const std::string row = std::string(chnl) + ":   " + reference::reference_real(temperature.value_or(0), 6, 2) +
                          " K   " + reference::reference_real(frequency.value_or(0), 10, 3) + " Hz";

  readings::reset();
  Taken taken;
  readings::add_sink(&taken);
  SETWINDOW(1, 1, 80, 25);
  CLRWIN();
  DODATALINE(SERSTRING(line));
  readings::remove_sink(&taken);

  if (taken.readings.size() != 1) fuzz_finding("not one reading for one data line", line);
  const readings::Reading& r = taken.readings[0];
  const std::optional<int> want_channel = channel ? std::optional<int>(*channel) : std::nullopt;
  if (r.channel != want_channel)
    fuzz_finding("another channel", r.channel ? std::to_string(*r.channel) : "none",
                 want_channel ? std::to_string(*want_channel) : "none");
  if (!same(r.temperature_K, temperature))
    fuzz_finding("another temperature", show(r.temperature_K), show(temperature));
  if (!same(r.frequency_Hz, frequency)) fuzz_finding("another frequency", show(r.frequency_Hz), show(frequency));

  // The row, wrapped at the 80th column when it is longer, and nothing else.
  std::string shown;
  for (int y = 1; y <= 3; ++y) shown += con.row(y);
  shown.erase(shown.find_last_not_of(' ') + 1);
  if (shown != row) fuzz_finding("another row", shown, row);
  return 0;
}
