/*
 * Renders one State as Prometheus text, one metric family after another. metrics_text walks a
 * constant table whose rows each pair a family's name, type and help with a function that reads
 * the State and appends samples, their values already formatted as text. append_family then writes
 * the header and sample lines, or nothing when the row gave no samples, so a value not known yet
 * is absent rather than a false zero. The number, time and instrument text helpers at the end do
 * the formatting for the table's rows. Nothing is kept between calls.
 */
#include "exposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "cp437.h"

namespace monitor {

namespace {

using readings::State;

// One output line less its metric name. The label keys are bare pointers, so they must outlive the
// sample, as string literals do; the values are owned and still unescaped.
struct Sample {
  std::vector<std::pair<const char*, std::string>> labels;
  std::string value;
};
using Samples = std::vector<Sample>;

// A row of the table. READ is a plain function pointer, so its lambda can capture nothing and must
// take all it needs from the arguments. It appends to the samples and may append none.
struct Metric {
  const char* name;
  const char* type;  // "gauge" or "counter"
  const char* help;
  void (*read)(const State&, std::string_view version, Samples&);
};

std::string count_text(std::uint64_t v) { return std::to_string(v); }

// Until the setup record is in, the label's value is empty but the label is still written, as
// label="".
Sample channel_sample(const State& s, const readings::ChannelState& c, std::string value) {
  return {{{"channel", std::to_string(c.channel)}, {"label", channel_label(s, c.channel)}}, std::move(value)};
}

// Per channel that has had a reading; a field that did not convert leaves
// its sample out.
template <typename Field>
void per_channel(const State& s, Samples& out, Field field) {
  for (const auto& c : s.channels) {
    if (auto v = field(c)) out.push_back(channel_sample(s, c, *v));
  }
}

// A sample with no labels, which append_sample writes without braces.
void one(Samples& out, std::string value) { out.push_back({{}, std::move(value)}); }

// The order of the rows is the order of the output. Rows of per-channel metrics go through
// per_channel, single values through one(), and rows with labels of their own build their samples
// in place.
const Metric metric_table[] = {
    {"tambrixole_temperature_kelvin", "gauge", "Latest temperature of the channel.",
     [](const State& s, std::string_view, Samples& out) {
       per_channel(s, out, [](const readings::ChannelState& c) -> std::optional<std::string> {
         if (!c.last.temperature_K) return std::nullopt;
         return number_text(*c.last.temperature_K);
       });
     }},
    {"tambrixole_frequency_hertz", "gauge", "Latest frequency of the channel.",
     [](const State& s, std::string_view, Samples& out) {
       per_channel(s, out, [](const readings::ChannelState& c) -> std::optional<std::string> {
         if (!c.last.frequency_Hz) return std::nullopt;
         return number_text(*c.last.frequency_Hz);
       });
     }},
    {"tambrixole_last_reading_timestamp_seconds", "gauge",
     "When the channel's latest reading was decoded, in seconds since the Unix epoch.",
     [](const State& s, std::string_view, Samples& out) {
       per_channel(s, out, [](const readings::ChannelState& c) -> std::optional<std::string> {
         // This field is there for each channel listed; the optional is only the form per_channel
         // expects.
         return seconds_text(c.last.unix_ns);
       });
     }},
    {"tambrixole_readings_total", "counter", "Readings of the channel decoded.",
     [](const State& s, std::string_view, Samples& out) {
       per_channel(s, out, [](const readings::ChannelState& c) -> std::optional<std::string> {
         return count_text(c.count);
       });
     }},
    {"tambrixole_instrument_info", "gauge", "The instrument's serial number and unit name, from its setup record.",
     [](const State& s, std::string_view, Samples& out) {
       if (!s.setup) return;
       out.push_back(
           {{{"serial", instrument_text(s.setup->serial)}, {"unit", instrument_text(s.setup->unit)}}, "1"});
     }},
    {"tambrixole_max_temperature_kelvin", "gauge", "The instrument's maximum temperature, from its setup record.",
     [](const State& s, std::string_view, Samples& out) {
       if (s.setup && s.setup->max_temp) one(out, number_text(*s.setup->max_temp));
     }},
    {"tambrixole_self_test_ok", "gauge", "1 when the instrument's self-test passed, 0 when it failed.",
     [](const State& s, std::string_view, Samples& out) {
       // With no result yet, three zeros would read as three failed tests.
       if (!s.self_test) return;
       const std::pair<const char*, bool> tests[] = {
           {"rom", s.self_test->rom_ok}, {"ram", s.self_test->ram_ok}, {"data", s.self_test->data_ok}};
       for (const auto& [name, ok] : tests) out.push_back({{{"test", name}}, ok ? "1" : "0"});
     }},
    {"tambrixole_phase", "gauge", "1 for the phase the run is in, 0 for the others.",
     [](const State& s, std::string_view, Samples& out) {
       // The cast relies on the phases being numbered from 0 to phase_count - 1 without gaps. A
       // sample is written for each phase, so the one just left drops to 0 instead of vanishing.
       for (int i = 0; i < readings::phase_count; ++i) {
         const auto p = static_cast<readings::Phase>(i);
         out.push_back({{{"phase", readings::phase_name(p)}}, p == s.phase ? "1" : "0"});
       }
     }},
    {"tambrixole_lines_total", "counter",
     "Lines read from the instrument: data, other replies, and rejected (failed the check).",
     [](const State& s, std::string_view, Samples& out) {
       out.push_back({{{"kind", "data"}}, count_text(s.counters.data_lines)});
       out.push_back({{{"kind", "reply"}}, count_text(s.counters.reply_lines)});
       out.push_back({{{"kind", "rejected"}}, count_text(s.counters.rejected_lines)});
     }},
    {"tambrixole_held_back_lines_total", "counter",
     "Data lines held back while the instrument behind the port was not known to be the run's own (before "
     "its setup record was read, after the port came back, while it was taken up again): not shown, recorded "
     "or served.",
     [](const State& s, std::string_view, Samples& out) { one(out, count_text(s.counters.held_lines)); }},
    {"tambrixole_seconds_since_last_reading", "gauge",
     "Seconds since the latest reading of any channel was decoded.",
     [](const State& s, std::string_view, Samples& out) {
       // A reading stamped after the state's own time would give a negative age; it is held at 0.
       // Taken at 5.0 s with a reading at 5.2 s gives 0, not -0.2.
       if (s.last_reading_elapsed_ns)
         one(out, seconds_text(std::max<std::int64_t>(0, s.taken_elapsed_ns - *s.last_reading_elapsed_ns)));
     }},
    {"tambrixole_command_retries_total", "counter", "Commands sent again for want of the right reply.",
     [](const State& s, std::string_view, Samples& out) { one(out, count_text(s.counters.command_retries)); }},
    {"tambrixole_receive_dropped_bytes_total", "counter",
     "Bytes the receive handler dropped because its buffer was full.",
     [](const State& s, std::string_view, Samples& out) { one(out, count_text(s.counters.dropped_bytes)); }},
    {"tambrixole_recorder_rows_written_total", "counter", "Rows written to the record file.",
     [](const State& s, std::string_view, Samples& out) {
       // Without a recorder the family is left out, which tells "not recording" from "no rows
       // yet".
       if (s.recorder) one(out, count_text(s.recorder->rows_written));
     }},
    {"tambrixole_recorder_rows_lost_total", "counter", "Rows that could not be written to the record file.",
     [](const State& s, std::string_view, Samples& out) {
       if (s.recorder) one(out, count_text(s.recorder->rows_lost));
     }},
    {"tambrixole_record_rows_waiting", "gauge",
     "Rows in memory waiting for the record file: above 0 for long while its writes fail (a full disk); "
     "beyond the bound the oldest are dropped and counted lost.",
     [](const State& s, std::string_view, Samples& out) {
       if (s.recorder) one(out, count_text(s.recorder->rows_waiting));
     }},
    {"tambrixole_build_info", "gauge", "The program's version.",
     [](const State&, std::string_view version, Samples& out) {
       out.push_back({{{"version", std::string(version)}}, "1"});
     }},
};

// Escapes a label value in one pass over the input, so the backslashes it adds are not escaped
// again: a"b becomes a\"b. Other bytes, UTF-8 sequences among them, go through unchanged.
void append_escaped(std::string& out, std::string_view v) {
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
}

// Gives, for example, name{channel="1",label="A"} 4.2 and a line end. Label keys are written as
// they are, so they must be valid label names.
void append_sample(std::string& out, const char* name, const Sample& s) {
  out += name;
  if (!s.labels.empty()) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : s.labels) {
      if (!first) out += ',';
      first = false;
      out += key;
      out += "=\"";
      append_escaped(out, value);
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  out += s.value;
  out += '\n';
}

void append_family(std::string& out, const char* name, const char* type, const char* help,
                   const Samples& samples) {
  // No samples, no header either.
  if (samples.empty()) return;
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;  // our own texts: no backslash or line end to escape
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
  for (const auto& s : samples) append_sample(out, name, s);
}

}  // namespace

// to_chars gives the shortest digits that read back as the same double, whatever the locale; 32
// bytes hold the longest of them. It writes no NUL, so the string is cut at res.ptr. The values
// that are not finite are spelled as the format wants them.
std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// Whole arithmetic keeps all nine decimals, which a double would lose on a present-day Unix time.
// The sign is put on apart, so -500'000'000 gives -0.5 although its whole part is 0.
std::string seconds_text(std::int64_t ns) {
  const bool negative = ns < 0;
  // Negated as unsigned, since the lowest int64 has no positive counterpart and negating it signed
  // would overflow.
  const std::uint64_t abs = negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  std::string out = (negative ? "-" : "") + std::to_string(abs / 1'000'000'000);
  std::uint64_t frac = abs % 1'000'000'000;
  if (frac == 0) return out;
  std::string digits = std::to_string(frac);
  // Puts back the leading zeros: 1'050'000'000 leaves 50000000, padded to 050000000 and trimmed to
  // 05, hence 1.05. The fraction is not 0 here, so the trim below always finds a digit to stop at.
  digits.insert(0, 9 - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  return out + "." + digits;
}

std::string instrument_text(std::string_view bytes) { return cp437_to_utf8(readings::trim_right(bytes)); }

// Empty until the setup record has been read.
std::string channel_label(const State& state, int channel) {
  if (!state.setup) return {};
  return instrument_text(readings::label_of(*state.setup, channel));
}

std::string metrics_text(const State& state, std::string_view version) {
  std::string out;
  out.reserve(4096);
  Samples samples;
  for (const Metric& m : metric_table) {
    // The vector is shared by all rows for its storage; left uncleared, one metric's samples would
    // come out again under the next name.
    samples.clear();
    m.read(state, version, samples);
    append_family(out, m.name, m.type, m.help, samples);
  }
  return out;
}

}  // namespace monitor
