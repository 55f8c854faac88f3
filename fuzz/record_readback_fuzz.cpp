// The record files read back at start (read_record_file), on a real file.
//
// Input: one byte, then the rest. Bit 0 clear: the rest is the file, any
// bytes (bit 1 set: after the record's header line). Bit 0 set: the rest is
// a reading (the time, 8 bytes; the channel, 1 byte, none past 13; the
// temperature and the frequency, 8 bytes each, any bits) written by the
// recorder's own row writer after the header.
//
// Oracles:
// - never a throw; a file whose first line is not the header is alien and
//   nothing is taken from it;
// - every line after the header is a row taken or a line skipped: rows +
//   skipped = the lines (the torn last one too);
// - the recorder's row is taken, with its time, channel and values.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "csv.h"
#include "record_readback.h"
#include "row.h"
#include "temp_files.h"

namespace {

std::string path() {
  static const std::string p = temp_folder("record_readback_fuzz") + "/record.csv";
  return p;
}

monitor::FileOutcome read(std::string_view content, std::vector<monitor::RecordRow>& taken) {
  write_file(path(), content);
  const auto outcome = monitor::read_record_file(path(), {}, [&](std::span<const monitor::RecordRow> rows) {
    taken.insert(taken.end(), rows.begin(), rows.end());
  });
  ::unlink(path().c_str());  // the folder goes at exit once empty
  return outcome;
}

bool same(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (std::isnan(*a) ? std::isnan(*b) : *a == *b);
}

void any_file(std::string content) {
  std::vector<monitor::RecordRow> taken;
  const auto got = read(content, taken);
  if (got.rows != taken.size()) fuzz_finding("rows counted are not the rows handed on");
  const std::size_t first_end = content.find('\n');
  const std::string_view first = std::string_view(content).substr(0, first_end);
  if (first != monitor::record_header &&
      !(first_end == std::string::npos && monitor::record_header.starts_with(first))) {
    if (!got.alien) fuzz_finding("a file without the header is read", content);
  }
  if (got.alien) {
    if (got.rows != 0 || got.skipped_lines != 0) fuzz_finding("rows taken from an alien file");
    return;
  }
  if (first_end == std::string::npos) {
    if (got.rows + got.skipped_lines != 0) fuzz_finding("rows in a file of a header alone");
    return;
  }
  std::uint64_t lines = 0;
  for (std::size_t i = first_end + 1; i < content.size(); ++lines) {
    const std::size_t lf = content.find('\n', i);
    i = lf == std::string::npos ? content.size() : lf + 1;
  }
  if (got.rows + got.skipped_lines != lines)
    fuzz_finding("rows taken and lines skipped are not the lines",
                 std::to_string(got.rows) + " + " + std::to_string(got.skipped_lines), std::to_string(lines));
}

void written_row(std::string_view bytes) {
  if (bytes.size() < 25) return;
  readings::Reading r;
  std::uint64_t t = 0;
  std::memcpy(&t, bytes.data(), 8);
  r.unix_ns = static_cast<std::int64_t>(t % 7'258'118'400'000'000'000ULL);  // 1970 to 2200
  const auto channel = static_cast<std::uint8_t>(bytes[8]);
  if (channel <= 13) r.channel = channel;
  double v[2];
  std::memcpy(v, bytes.data() + 9, 16);
  if (!(bytes[8] & 0x40)) r.temperature_K = v[0];
  if (!(bytes[8] & 0x80)) r.frequency_Hz = v[1];
  const record::SetupText text = record::make_setup_text(readings::Setup{});
  std::string file = std::string(monitor::record_header) + "\n";
  record::RowFormatter().append(file, record::make_row(r, 1), &text);
  std::vector<monitor::RecordRow> taken;
  const auto got = read(file, taken);
  if (got.alien || got.rows != 1 || got.skipped_lines != 0 || taken.size() != 1)
    fuzz_finding("the recorder's row is not taken", file);
  const auto& row = taken[0];
  // The record keeps the time to the millisecond.
  if (row.unix_ns / 1'000'000 != r.unix_ns / 1'000'000 || row.channel != r.channel)
    fuzz_finding("the row read back has another time or channel", file);
  if (!same(row.temperature_K, r.temperature_K) || !same(row.frequency_Hz, r.frequency_Hz))
    fuzz_finding("the row read back has other values", file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t how = data[0];
  const std::string_view rest = as_text(data + 1, size - 1);
  if (how & 1)
    written_row(rest);
  else
    any_file((how & 2 ? std::string(monitor::record_header) + "\n" : std::string()) + std::string(rest));
  return 0;
}
