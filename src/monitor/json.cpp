/*
 * Writes JSON straight into strings by appending, with no document tree in between. Small
 * appenders for numbers, labels and readings are shared by the state answer, the history and the
 * single reading, so a field has the same form in each. The history comes whole or in pieces:
 * head, then the readings, then tail, which make one valid document only when joined in that
 * order. Text from the instrument or the state is escaped on its way in, while keys and
 * punctuation are literals written as they stand.
 */
#include "json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "exposition.h"

namespace monitor {

namespace {

void append_number(std::string& out, double v) {
  // JSON has no NaN or infinity.
  out += std::isfinite(v) ? number_text(v) : "null";
}

// Only int takes the to_string path; any other type goes through append_number, so an empty
// optional and a NaN both come out as null.
template <typename T>
void append_optional(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "null";
  } else if constexpr (std::is_same_v<T, int>) {
    out += std::to_string(*v);
  } else {
    append_number(out, *v);
  }
}

// Seconds to the millisecond, floored, with three decimals: "elapsed_s" as
// the record writes it (1032456789 ns -> 1.032).
void append_seconds_ms(std::string& out, std::int64_t ns) {
  // Division truncates towards zero, so a negative value with a remainder has to go down by one
  // more: -1500000 ns gives -1 with remainder -500000, then -2.
  std::int64_t ms = ns / 1'000'000;
  if (ns % 1'000'000 < 0) --ms;
  char buf[32];
  // The sign is printed apart from the digits, since whole seconds can be 0 and would lose it: -2
  // ms becomes "-0.002".
  const long long abs = std::llabs(ms);
  const int n = std::snprintf(buf, sizeof buf, "%s%lld.%03lld", ms < 0 ? "-" : "", abs / 1000, abs % 1000);
  out.append(buf, static_cast<std::size_t>(n));
}

void append_reading(std::string& out, const readings::Reading& r) {
  out += "{\"seq\":";
  out += std::to_string(r.seq);
  out += ",\"time\":";
  out += seconds_text(r.unix_ns / 1'000'000 * 1'000'000);  // to the millisecond
  out += ",\"channel\":";
  append_optional(out, r.channel);
  out += ",\"temperature_K\":";
  append_optional(out, r.temperature_K);
  out += ",\"frequency_Hz\":";
  append_optional(out, r.frequency_Hz);
  out += ",\"elapsed_s\":";
  append_seconds_ms(out, r.elapsed_ns);
  out += '}';
}

// KEY is not escaped, so it must hold no quote, backslash or control character; the callers here
// pass literals.
void append_key(std::string& out, const char* key) {
  out += '"';
  out += key;
  out += "\":";
}

// The twelve labels of SETUP, or null without one.
void append_labels(std::string& out, const readings::Setup* setup) {
  if (!setup) {
    out += "null";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < setup->labels.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, instrument_text(setup->labels[i]));
  }
  out += ']';
}

}  // namespace

void append_json_string(std::string& out, std::string_view utf8) {
  out += '"';
  for (char ch : utf8) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fall under the 0x20
    // test below; the cast prevents that.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      // Six characters and the NUL fit in eight bytes.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += '"';
}

std::string reading_json(const readings::Reading& r) {
  std::string out;
  append_reading(out, r);
  return out;
}

std::string readings_json(const readings::State& s, std::string_view version) {
  std::string out = "{";
  append_key(out, "version");
  append_json_string(out, version);
  out += ',';
  append_key(out, "phase");
  append_json_string(out, readings::phase_name(s.phase));
  out += ',';
  append_key(out, "self_test");
  if (s.self_test) {
    out += s.self_test->rom_ok ? "{\"rom\":true" : "{\"rom\":false";
    out += s.self_test->ram_ok ? ",\"ram\":true" : ",\"ram\":false";
    out += s.self_test->data_ok ? ",\"data\":true}" : ",\"data\":false}";
  } else {
    out += "null";
  }
  out += ',';
  append_key(out, "setup");
  if (s.setup) {
    out += '{';
    append_key(out, "serial");
    append_json_string(out, instrument_text(s.setup->serial));
    out += ',';
    append_key(out, "unit");
    append_json_string(out, instrument_text(s.setup->unit));
    out += ',';
    append_key(out, "max_temperature_K");
    append_optional(out, s.setup->max_temp);
    out += ',';
    append_key(out, "labels");
    // The setup is known to exist in this branch, so the labels here are an array and not null.
    append_labels(out, &*s.setup);
    out += '}';
  } else {
    out += "null";
  }
  out += ',';
  append_key(out, "channels");
  out += '[';
  bool first = true;
  for (const auto& c : s.channels) {
    if (!first) out += ',';
    first = false;
    out += "{\"channel\":";
    out += std::to_string(c.channel);
    out += ",\"label\":";
    append_json_string(out, channel_label(s, c.channel));
    out += ",\"count\":";
    out += std::to_string(c.count);
    out += ",\"last\":";
    append_reading(out, c.last);
    out += '}';
  }
  out += "],";
  append_key(out, "started");
  out += seconds_text(s.started_unix_ns);
  out += ',';
  append_key(out, "last_seq");
  out += std::to_string(s.last_seq);
  out += ',';
  append_key(out, "counters");
  out += "{\"data_lines\":" + std::to_string(s.counters.data_lines) +
         ",\"reply_lines\":" + std::to_string(s.counters.reply_lines) +
         ",\"rejected_lines\":" + std::to_string(s.counters.rejected_lines) +
         ",\"command_retries\":" + std::to_string(s.counters.command_retries) +
         ",\"dropped_bytes\":" + std::to_string(s.counters.dropped_bytes) + "},";
  append_key(out, "history");
  history_note_json(out, s.history);
  out += '}';
  return out;
}

// Leaves the object and the "readings" array open; history_tail closes both.
std::string history_head(int seconds, const readings::Setup* setup) {
  std::string out = "{\"seconds\":" + std::to_string(seconds) + ",\"labels\":";
  append_labels(out, setup);
  out += ",\"readings\":[";
  return out;
}

// Appends without clearing OUT, so a caller can gather several readings in one buffer. FIRST must
// be true for the first reading of the whole answer, not of each buffer, or a comma goes missing.
void history_reading(std::string& out, const readings::Reading& r, bool first) {
  if (!first) out += ',';
  append_reading(out, r);
}

std::string_view history_tail() { return "]}"; }

void history_note_json(std::string& out, const readings::HistoryNote& n) {
  out += n.reading ? "{\"reading\":true" : "{\"reading\":false";
  out += ",\"file\":" + std::to_string(n.file) + ",\"files\":" + std::to_string(n.files) +
         ",\"skipped_lines\":" + std::to_string(n.skipped_lines) +
         ",\"skipped_files\":" + std::to_string(n.skipped_files) + ",\"since\":";
  out += n.since_s ? std::to_string(*n.since_s) : "null";
  out += '}';
}

void labels_json(std::string& out, const readings::Setup* setup) { append_labels(out, setup); }

std::string history_json(const std::vector<readings::Reading>& rs, int seconds, const readings::Setup* setup) {
  std::string out = history_head(seconds, setup);
  // 96 bytes a reading is only an estimate that spares reallocations; the string still grows when
  // the readings need more.
  out.reserve(out.size() + rs.size() * 96);
  for (std::size_t i = 0; i < rs.size(); ++i) history_reading(out, rs[i], i == 0);
  out += history_tail();
  return out;
}

}  // namespace monitor
