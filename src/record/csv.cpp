/*
 * Turns readings and setup records into CSV lines. make_row flattens a reading into a Row with a
 * flag beside each optional value, make_setup_text escapes the setup's strings once, and
 * RowFormatter::append joins both into a line of eight fields. RowLines finds a row's setup by its
 * 1-based index; 0 or an index past the list leaves the setup fields empty.
 */
#include "csv.h"

#include <time.h>

#include <charconv>
#include <cstdio>

#include "cp437.h"
#include "recorder.h"

namespace record {

namespace {

void append_digits(std::string& out, std::int64_t value, int width) {
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

void csv_field(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (const char c : text) {
    // Quotes inside are doubled between the outer pair, so a"b goes out as "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void instrument_field(std::string& out, std::string_view bytes) {
  csv_field(out, cp437_to_utf8(readings::trim_right(bytes)));
}

void append_double(std::string& out, double value) {
  char buf[32];
  // The shortest text of a double needs at most 24 characters, so 32 are enough and the error code
  // is left unread.
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void RowFormatter::append(std::string& out, const Row& row, const SetupText* setup) {
  utc_.append(out, row.unix_ns);
  out.push_back(',');
  append_seconds_ms(out, row.elapsed_ns);
  out.push_back(',');
  // Setup texts were already quoted by make_setup_text, so they go in raw; the commas are pushed
  // with or without a value, which keeps the columns in place.
  if (setup) out += setup->serial;
  out.push_back(',');
  if (setup) out += setup->unit;
  out.push_back(',');
  if (row.has_channel) append_digits(out, row.channel, 1);
  out.push_back(',');
  // Channel 1 takes labels[0]; a channel out of range gets an empty label.
  if (setup && row.has_channel && row.channel >= 1 && row.channel <= readings::channel_count)
    out += setup->labels[static_cast<std::size_t>(row.channel - 1)];
  out.push_back(',');
  if (row.has_temperature) append_double(out, row.temperature_K);
  out.push_back(',');
  if (row.has_frequency) append_double(out, row.frequency_Hz);
  out.push_back('\n');
}

Row make_row(const readings::Reading& reading, std::uint32_t setup) {
  Row r;
  r.unix_ns = reading.unix_ns;
  r.elapsed_ns = reading.elapsed_ns;
  r.setup = setup;
  r.has_channel = reading.channel.has_value();
  r.channel = reading.channel.value_or(0);
  r.has_temperature = reading.temperature_K.has_value();
  r.temperature_K = reading.temperature_K.value_or(0);
  r.has_frequency = reading.frequency_Hz.has_value();
  r.frequency_Hz = reading.frequency_Hz.value_or(0);
  return r;
}

SetupText make_setup_text(const readings::Setup& setup) {
  SetupText t;
  instrument_field(t.serial, setup.serial);
  instrument_field(t.unit, setup.unit);
  for (std::size_t i = 0; i < t.labels.size(); ++i) instrument_field(t.labels[i], setup.labels[i]);
  return t;
}

void RowLines::append(std::string& out, std::size_t i) {
  const Row& r = rows_[i];
  formatter_.append(out, r, r.setup > 0 && r.setup <= setups_.size() ? &setups_[r.setup - 1] : nullptr);
}

const linefile::FileKind& csv_kind() {
  static const linefile::FileKind kind{csv_header, "record to", "row", "rows"};
  return kind;
}

}  // namespace record
