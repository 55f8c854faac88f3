// The frame log read back: framelog::read_log, as tambrixole-sim --replay
// reads a log (and the replay script it makes from it).
//
// Input: one byte, then the rest. Bit 0 clear: the rest is a log's text, any
// bytes. Bit 0 set: the rest makes entries (FuzzedDataProvider): frames of
// the host and of the instrument with any bytes, any line end and verdict,
// a sending count and noise; dropped bytes with their count and offset; what
// was left; phases; starts of runs; at any time the program's clock can
// give. They are written as the program writes them (a header, append_entry
// with one UtcMsText for the file), with bit 1 LF or CR LF at the lines'
// ends, and with bit 2 a torn line after the last, as a log still being
// written ends.
//
// Oracles:
// - any text: read_log does not throw; each error is "line N: ..." for a
//   line of the text, in order, no line both an error and an entry; entries
//   are in file order with their lines; each entry written again is one line
//   (LF its only line end; a frame's, dropped or left entry plain ASCII
//   whatever its bytes), and what is read from those lines is written the
//   same again; the replay script is made or refused with ReplayError;
// - written entries: read back without an error, one entry each on its own
//   line, each the same (times to the millisecond, cut), the runs' starts
//   where they were; the torn line is left out.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "log_format.h"
#include "readings.h"
#include "replay.h"

namespace {

using framelog::Entry;
using framelog::Kind;

std::int64_t floor_ms(std::int64_t ns) {
  const std::int64_t ms = ns / 1'000'000 - (ns % 1'000'000 < 0 ? 1 : 0);
  return ms * 1'000'000;
}

bool has_bytes(Kind k) { return k == Kind::host || k == Kind::instr || k == Kind::dropped || k == Kind::left; }

// The entry's text: one line, LF its only line end, and plain ASCII where
// it carries bytes.
std::string written(const Entry& e) {
  const std::string line = framelog::format_entry(e);
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
    fuzz_finding("an entry is not one line", line);
  if (has_bytes(e.kind))
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      const auto b = static_cast<unsigned char>(line[i]);
      if (b < 0x20 || b > 0x7E) fuzz_finding("an entry's bytes are not written as plain ASCII", line);
    }
  return line;
}

std::size_t line_number(const std::string& error) {
  std::size_t n = 0;
  if (error.rfind("line ", 0) != 0) return 0;
  for (std::size_t i = 5; i < error.size() && error[i] >= '0' && error[i] <= '9'; ++i)
    n = n * 10 + (error[i] - '0');
  return error.find(": ") == std::string::npos ? 0 : n;
}

void any_text(std::string_view text) {
  framelog::ReadResult r;
  try {
    r = framelog::read_log(text);
  } catch (...) {
    fuzz_finding("read_log threw");
  }
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  std::size_t last = 0;
  std::vector<std::size_t> errors;
  for (const auto& e : r.errors) {
    const std::size_t n = line_number(e);
    if (n == 0 || n > lines || n <= last) fuzz_finding("an error that names no line, or out of order", e);
    last = n;
    errors.push_back(n);
  }
  last = 0;
  std::string again;
  std::size_t start = 0;
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    const Entry& e = r.entries[i];
    if (e.line == 0 || e.line > lines || e.line <= last)
      fuzz_finding("an entry out of its file's lines", std::to_string(e.line));
    last = e.line;
    for (const std::size_t n : errors)
      if (n == e.line) fuzz_finding("a line is both an entry and an error", std::to_string(n));
    if (e.kind == Kind::start && (start >= r.starts.size() || r.starts[start++] != i))
      fuzz_finding("a start entry not among the starts");
    again += written(e);
  }
  if (start != r.starts.size()) fuzz_finding("more starts than start entries");
  // Written again, the entries read back to what they were written as.
  const framelog::ReadResult back = framelog::read_log(again);
  if (!back.errors.empty()) fuzz_finding("an entry written again does not read back", again, back.errors.front());
  std::string twice;
  for (const Entry& e : back.entries) twice += written(e);
  if (twice != again) fuzz_finding("an entry written again reads back as another", twice, again);

  try {
    (void)sim::make_replay_script(text, "fuzz.log");
  } catch (const sim::ReplayError&) {
  }
}

Entry make_entry(FuzzedDataProvider& in) {
  Entry e;
  e.kind = static_cast<Kind>(in.ConsumeIntegralInRange(0, 5));
  // The program's wall clock, from long before 1970 to the end of its range.
  e.unix_ns = in.ConsumeIntegralInRange<std::int64_t>(-(std::int64_t{1} << 62), INT64_MAX);
  e.elapsed_ns = in.ConsumeIntegralInRange<std::int64_t>(0, 1'000'000'000'000'000'000);
  switch (e.kind) {
    case Kind::host:
    case Kind::instr:
      e.bytes = in.ConsumeRandomLengthString(300);
      e.end = static_cast<framelog::End>(in.ConsumeIntegralInRange(0, 4));
      e.verdict = static_cast<framelog::Verdict>(in.ConsumeIntegralInRange(0, 4));
      e.sent = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 1'000'000'000) : 0;
      e.noise = in.ConsumeBool() ? in.ConsumeIntegralInRange(0, 1'000'000'000) : 0;
      break;
    case Kind::dropped:
      e.bytes = in.ConsumeRandomLengthString(300);
      e.count = in.ConsumeIntegral<std::uint64_t>();
      e.at = in.ConsumeIntegral<std::uint64_t>();
      break;
    case Kind::left: e.bytes = in.ConsumeRandomLengthString(300); break;
    case Kind::phase:
      e.word = readings::phase_name(
          static_cast<readings::Phase>(in.ConsumeIntegralInRange(0, readings::phase_count - 1)));
      break;
    case Kind::start: e.word = in.PickValueInArray({"tambrixole-demo 1.0.0", "tambrixole-sim 1.0.0", ""}); break;
  }
  return e;
}

void same_entry(const Entry& got, const Entry& e, std::size_t line) {
  auto differs = [&](const char* what) {
    fuzz_finding(what, framelog::format_entry(got), framelog::format_entry(e));
  };
  if (got.line != line) differs("an entry read back on another line");
  if (got.kind != e.kind) differs("an entry read back as another kind");
  if (got.unix_ns != floor_ms(e.unix_ns) || got.elapsed_ns != floor_ms(e.elapsed_ns))
    differs("an entry read back at another time");
  if (got.bytes != e.bytes) differs("a frame's bytes read back as others");
  if (framelog::is_frame(e) &&
      (got.end != e.end || got.verdict != e.verdict || got.sent != e.sent || got.noise != e.noise))
    differs("a frame read back with another line end, verdict or count");
  if (e.kind == Kind::dropped && (got.count != e.count || got.at != e.at))
    differs("dropped bytes read back with another count");
  if (got.word != e.word) differs("a phase or start read back as another");
}

void written_entries(FuzzedDataProvider& in, std::uint8_t how) {
  std::vector<Entry> entries;
  std::string text = std::string(framelog::log_header) + "\n";
  UtcMsText utc;
  while (in.remaining_bytes() > 0 && entries.size() < 64) {
    entries.push_back(make_entry(in));
    const std::size_t at = text.size();
    framelog::append_entry(text, entries.back(), &utc);
    if (text.find('\n', at) != text.size() - 1) fuzz_finding("an entry is not one line", text.substr(at));
  }
  if (how & 2) {
    std::string crlf;
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    text = crlf;
  }
  if (how & 4 && !entries.empty()) {
    const std::string torn = framelog::format_entry(entries.front());
    text += torn.substr(0, torn.size() / 2);
  }
  const framelog::ReadResult r = framelog::read_log(text);
  if (!r.errors.empty()) fuzz_finding("the writer's log does not read back", r.errors.front());
  if (r.entries.size() != entries.size())
    fuzz_finding("another number of entries read back", std::to_string(r.entries.size()),
                 std::to_string(entries.size()));
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    same_entry(r.entries[i], entries[i], i + 2);
    if (entries[i].kind == Kind::start) starts.push_back(i);
  }
  if (r.starts != starts) fuzz_finding("the runs' starts read back elsewhere");
  any_text(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    FuzzedDataProvider in(data + 1, size - 1);
    written_entries(in, data[0]);
  } else {
    any_text(as_text(data + 1, size - 1));
  }
  return 0;
}
