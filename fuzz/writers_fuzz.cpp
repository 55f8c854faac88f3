// The instrument's own text (serial number, unit name, labels: any bytes)
// and any reading through the three writers that carry them out: the CSV
// row, the JSON of /api/readings and /api/history, and the Prometheus
// exposition.
//
// Oracles:
// - CSV: a strict RFC 4180 reader (libcsv) gets one record of eight fields
//   back, the text fields exactly as written and the numbers read back as
//   the very doubles;
// - JSON: the body parses (nlohmann::json, which also insists on valid
//   UTF-8), each instrument string decodes to the code page 437 glyphs of
//   the bytes sent (cp437_glyphs.h, the test's own table), trailing blanks
//   cut, and each number reads back as the same double (null where it is
//   not finite);
// - exposition: every line is a comment or a whole sample, unescaping a
//   label value gives the text, and each value reads back as the number.
// A reading's label is the one sent for its channel, 1 to 12, and none for
// any other number; the channels drawn are 0, 1, 12 and 13 as often as any
// other.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check.h"
#include "cp437_glyphs.h"
#include "csv.h"
#include "csv_reader.h"
#include "exposition.h"
#include "json.h"
#include "readings.h"
#include "row.h"

namespace {

using readings::channel_count;

// The glyphs of TEXT's bytes, trailing blanks cut, as code points.
std::u32string glyphs(std::string_view bytes) {
  std::u32string out;
  for (const char c : readings::trim_right(bytes))
    out.push_back(reference::cp437_glyphs[static_cast<unsigned char>(c)]);
  return out;
}

// The label sent for CHANNEL: the record's labels are channels 1 to 12 in order.
std::string label_sent(const readings::Setup& setup, const std::optional<int>& channel) {
  if (!channel || *channel < 1 || *channel > 12) return "";
  return setup.labels.at(static_cast<std::size_t>(*channel) - 1);
}

// UTF-8 to code points; nullopt when it is not well-formed (overlong,
// surrogate, beyond U+10FFFF, cut short).
std::optional<std::u32string> decode_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + static_cast<std::size_t>(n) > s.size()) return std::nullopt;
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((c >> 6) != 2) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

void check_text(const char* what, const std::string& written, std::string_view sent) {
  const auto cps = decode_utf8(written);
  if (!cps) fuzz_finding("text written is not UTF-8", written, sent);
  if (*cps != glyphs(sent)) fuzz_finding(what, written, sent);
}

// Reads TEXT as a double in full (from_chars: "nan", "inf" included).
bool reads_back(std::string_view text, double want) {
  double got = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), got);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  return std::isnan(want) ? std::isnan(got) : (got == want && std::signbit(got) == std::signbit(want));
}

struct Input {
  readings::Setup setup;
  std::optional<int> channel;
  std::optional<double> temperature, frequency;
};

double any_double(FuzzedDataProvider& in) {
  const auto bits = in.ConsumeIntegral<std::uint64_t>();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void check_csv(const Input& x, const readings::Reading& reading) {
  const record::SetupText text = record::make_setup_text(x.setup);
  std::string line;
  record::RowFormatter().append(line, record::make_row(reading, 1), &text);
  const auto rows = read_csv(line);
  if (!rows || rows->size() != 1 || (*rows)[0].size() != 8)
    fuzz_finding("the CSV row does not read back as one row of 8 fields", line);
  const auto& f = (*rows)[0];
  check_text("CSV serial is not the text sent", f[2], x.setup.serial);
  check_text("CSV unit is not the text sent", f[3], x.setup.unit);
  if (f[4] != (x.channel ? std::to_string(*x.channel) : "")) fuzz_finding("CSV channel", f[4]);
  check_text("CSV label is not the channel's", f[5], label_sent(x.setup, x.channel));
  if (x.temperature ? !reads_back(f[6], *x.temperature) : !f[6].empty())
    fuzz_finding("CSV temperature does not read back", f[6]);
  if (x.frequency ? !reads_back(f[7], *x.frequency) : !f[7].empty())
    fuzz_finding("CSV frequency does not read back", f[7]);
}

void check_number(const char* what, const nlohmann::json& j, const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) {
    if (!j.is_null()) fuzz_finding(what, j.dump());
    return;
  }
  if (!j.is_number() || j.get<double>() != *v) fuzz_finding(what, j.dump(), std::to_string(*v));
}

void check_json(const Input& x, const readings::State& state) {
  const std::string body = monitor::readings_json(state, "1.0.0");
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    fuzz_finding("/api/readings is not valid JSON", e.what(), body);
  }
  const auto& setup = j.at("setup");
  check_text("JSON serial is not the text sent", setup.at("serial").get<std::string>(), x.setup.serial);
  check_text("JSON unit is not the text sent", setup.at("unit").get<std::string>(), x.setup.unit);
  check_number("JSON maximum temperature", setup.at("max_temperature_K"), x.setup.max_temp);
  for (int i = 0; i < channel_count; ++i)
    check_text("JSON label is not the text sent",
               setup.at("labels").at(static_cast<std::size_t>(i)).get<std::string>(),
               x.setup.labels[static_cast<std::size_t>(i)]);
  if (x.channel) {
    const auto& c = j.at("channels").at(0);
    check_text("JSON channel label", c.at("label").get<std::string>(), label_sent(x.setup, x.channel));
    check_number("JSON temperature", c.at("last").at("temperature_K"), x.temperature);
    check_number("JSON frequency", c.at("last").at("frequency_Hz"), x.frequency);
  }
  std::vector<readings::Reading> history;
  for (const auto& c : state.channels) history.push_back(c.last);
  const std::string h = monitor::history_json(history, 60, &x.setup);
  if (!nlohmann::json::accept(h)) fuzz_finding("/api/history is not valid JSON", h);
}

// One exposition line: NAME{k="v",...} VALUE, label values unescaped.
struct SampleLine {
  std::string name;
  std::vector<std::pair<std::string, std::string>> labels;
  std::string value;
};

std::optional<SampleLine> parse_sample(std::string_view l) {
  SampleLine s;
  std::size_t i = 0;
  while (i < l.size() && (std::isalnum(static_cast<unsigned char>(l[i])) || l[i] == '_' || l[i] == ':')) ++i;
  s.name = std::string(l.substr(0, i));
  if (s.name.empty()) return std::nullopt;
  if (i < l.size() && l[i] == '{') {
    ++i;
    while (i < l.size() && l[i] != '}') {
      const std::size_t eq = l.find("=\"", i);
      if (eq == std::string_view::npos) return std::nullopt;
      std::string key(l.substr(i, eq - i)), value;
      for (i = eq + 2; i < l.size() && l[i] != '"'; ++i) {
        if (l[i] != '\\') {
          value.push_back(l[i]);
          continue;
        }
        if (++i == l.size()) return std::nullopt;
        if (l[i] == 'n')
          value.push_back('\n');
        else if (l[i] == '\\' || l[i] == '"')
          value.push_back(l[i]);
        else
          return std::nullopt;  // no other escape exists
      }
      if (i == l.size()) return std::nullopt;
      ++i;  // the closing quote
      s.labels.emplace_back(std::move(key), std::move(value));
      if (i < l.size() && l[i] == ',') ++i;
    }
    if (i == l.size()) return std::nullopt;
    ++i;
  }
  if (i >= l.size() || l[i] != ' ') return std::nullopt;
  s.value = std::string(l.substr(i + 1));
  return s;
}

bool exposition_reads_back(const std::string& text, double want) {
  if (std::isnan(want)) return text == "NaN";
  if (std::isinf(want)) return text == (want > 0 ? "+Inf" : "-Inf");
  return reads_back(text, want);
}

void check_exposition(const Input& x, const readings::State& state) {
  const std::string text = monitor::metrics_text(state, "1.0.0");
  if (text.empty() || text.back() != '\n') fuzz_finding("the exposition does not end with a line end", text);
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t to = text.find('\n', from);
    const std::string_view l(text.data() + from, to - from);
    from = to + 1;
    if (l.rfind("# HELP ", 0) == 0 || l.rfind("# TYPE ", 0) == 0) continue;
    const auto s = parse_sample(l);
    if (!s) fuzz_finding("an exposition line is neither a comment nor a sample", l);
    for (const auto& [key, value] : s->labels) {
      if (key == "serial") check_text("exposition serial", value, x.setup.serial);
      if (key == "unit") check_text("exposition unit", value, x.setup.unit);
      if (key == "label") check_text("exposition label", value, label_sent(x.setup, x.channel));
    }
    if (s->name == "tambrixole_temperature_kelvin" && !exposition_reads_back(s->value, *x.temperature))
      fuzz_finding("exposition temperature does not read back", s->value);
    if (s->name == "tambrixole_frequency_hertz" && !exposition_reads_back(s->value, *x.frequency))
      fuzz_finding("exposition frequency does not read back", s->value);
    if (s->name == "tambrixole_max_temperature_kelvin" && !exposition_reads_back(s->value, *x.setup.max_temp))
      fuzz_finding("exposition maximum temperature does not read back", s->value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Input x;
  // A field of the record is 8 characters; a short record cuts it.
  x.setup.serial = in.ConsumeRandomLengthString(8);
  x.setup.unit = in.ConsumeRandomLengthString(8);
  for (auto& l : x.setup.labels) l = in.ConsumeRandomLengthString(8);
  if (in.ConsumeBool()) x.setup.max_temp = any_double(in);
  if (in.ConsumeBool()) {
    // Two bytes, as a channel field could give: the channels at the ends of
    // 1..12 and just outside them half the time, else any 16-bit number.
    const auto raw = in.ConsumeIntegral<std::uint16_t>();
    static const int edges[] = {0, 1, 12, 13, 2, 11, -1, 99};
    x.channel = raw & 1 ? edges[(raw >> 1) % std::size(edges)] : static_cast<std::int16_t>(raw);
  }
  if (in.ConsumeBool()) x.temperature = any_double(in);
  if (in.ConsumeBool()) x.frequency = any_double(in);

  readings::reset();
  readings::note_setup(x.setup);
  readings::note_reading(x.channel, x.temperature, x.frequency);
  const readings::State state = readings::snapshot();
  readings::Reading reading;
  if (!state.channels.empty()) reading = state.channels[0].last;
  reading.channel = x.channel;
  reading.temperature_K = x.temperature;
  reading.frequency_Hz = x.frequency;

  check_csv(x, reading);
  check_json(x, state);
  check_exposition(x, state);
  return 0;
}
