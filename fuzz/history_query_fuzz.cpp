// /api/history's arguments through plan_history (and history_time), and
// the bucket writers for any bucket values.
//
// Input: one byte, then 8 bytes (the clock), 8 bytes (the oldest bucket
// kept), then the rest. Bit 0 set: the rest is a bucket (start, channel,
// count, six floats: any bits) and a label, through bucket_json and
// bucket_csv. Bit 0 clear: the rest is from, to, step and format cut at
// 0xFF bytes; bits 1-4 say which are given, bit 5 whether a bucket is kept.
//
// Oracles:
// - a plan has from <= to; step 0 (the fine readings) only for JSON; else
//   a tier's multiple, with at most limits::history_buckets bucket starts
//   a channel from the oldest kept to the window's end;
// - a refusal is one line of text, ending in LF (the 400's body);
// - a bucket's JSON parses as an array of its nine values (null for NaN and
//   infinities, each float read back the same); its CSV row reads as ten
//   fields, the label as given, the start read back by history_time.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "check.h"
#include "csv_reader.h"
#include "history_answer.h"

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;

void plan(std::uint8_t how, std::int64_t now_ns, std::int64_t oldest, std::string_view rest) {
  std::string_view part[4];
  for (auto& p : part) {
    const std::size_t cut = rest.find('\xff');
    p = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  monitor::HistoryQuery q;
  if (how & 2) q.from = part[0];
  if (how & 4) q.to = part[1];
  if (how & 8) q.step = part[2];
  if (how & 16) q.format = part[3];
  const std::optional<std::int64_t> oldest_s = how & 32 ? std::optional(oldest) : std::nullopt;
  const auto got = monitor::plan_history(q, now_ns, oldest_s);
  if (const auto* refusal = std::get_if<std::string>(&got)) {
    if (refusal->size() < 2 || refusal->back() != '\n' || refusal->find('\n') != refusal->size() - 1)
      fuzz_finding("a refusal that is not one line", *refusal);
    for (const char c : *refusal)
      if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f))
        fuzz_finding("a refusal holding a byte of the request", *refusal);
    return;
  }
  const auto& p = std::get<monitor::HistoryPlan>(got);
  if (p.from_ns > p.to_ns) fuzz_finding("a plan whose window ends before it starts");
  if (p.csv != (q.format && *q.format == "csv")) fuzz_finding("another format than asked");
  if (p.step_s == 0) {
    if (p.csv) fuzz_finding("the fine readings as CSV");
    return;
  }
  if (p.tier >= readings::coarse_tiers.size() || p.step_s % readings::coarse_tiers[p.tier].width_s != 0)
    fuzz_finding("a step that is no multiple of its tier's width", std::to_string(p.step_s));
  // The bucket starts a channel, as the answer walks them (wide arithmetic).
  const __int128 to_s = p.to_ns / ns_per_s - (p.to_ns % ns_per_s < 0) + 1;
  const __int128 from_s = p.from_ns / ns_per_s - (p.from_ns % ns_per_s < 0);
  const __int128 kept_from = oldest_s ? std::max<__int128>(from_s, *oldest_s) : to_s;
  const __int128 span = to_s - kept_from;
  const __int128 starts = span <= 0 ? 0 : (span + p.step_s - 1) / p.step_s;
  if (starts > monitor::limits::history_buckets)
    fuzz_finding("more buckets than the bound", std::to_string(static_cast<long long>(starts)));
}

void check_number(const nlohmann::json& j, float v) {
  if (std::isnan(v) || std::isinf(v)) {
    if (!j.is_null()) fuzz_finding("a NaN or infinity not null", j.dump());
    return;
  }
  if (!j.is_number() || static_cast<float>(j.get<double>()) != v)
    fuzz_finding("a float read back as another", j.dump());
}

void buckets(std::string_view rest) {
  readings::CoarseBucket b;
  constexpr std::size_t fixed = 8 + 4 + 8 + 6 * 4;
  if (rest.size() < fixed) return;
  const char* d = rest.data();
  std::memcpy(&b.start, d, 8);
  std::memcpy(&b.channel, d + 8, 4);
  std::memcpy(&b.count, d + 12, 8);
  float* f[] = {&b.t_min, &b.t_max, &b.t_last, &b.f_min, &b.f_max, &b.f_last};
  for (int i = 0; i < 6; ++i) std::memcpy(f[i], d + 20 + 4 * i, 4);
  // Starts the coarse history can hold: from 1970 to 9999.
  b.start = static_cast<std::int64_t>(static_cast<std::uint64_t>(b.start) % 253402300800ULL);
  b.start -= b.start % 60;
  const std::string_view label = rest.substr(fixed);

  std::string json;
  monitor::bucket_json(json, b);
  const auto j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_array() || j.size() != 9) fuzz_finding("the bucket's JSON does not parse", json);
  if (j[0] != b.start || j[1] != b.channel || j[2] != b.count)
    fuzz_finding("another start, channel or count", json);
  for (int i = 0; i < 6; ++i) check_number(j[3 + i], *f[i]);

  std::string csv;
  monitor::bucket_csv(csv, b, label);
  if (label.find_first_of("\r\n") != std::string_view::npos) return;  // labels hold none (the record's text)
  const auto rows = read_csv(csv);
  if (!rows || rows->size() != 1 || (*rows)[0].size() != 10)
    fuzz_finding("the bucket's CSV is not one row of 10", csv);
  const auto& r = (*rows)[0];
  if (r[2] != label) fuzz_finding("another label", r[2], label);
  if (r[1] != std::to_string(b.channel) || r[3] != std::to_string(b.count))
    fuzz_finding("another channel or count", csv);
  const auto start = monitor::history_time(r[0]);
  if (b.start / 86400 / 365 < 290 && (!start || *start != b.start * ns_per_s))
    fuzz_finding("the bucket's start does not read back", r[0]);
  for (int i = 0; i < 6; ++i) {
    const float v = *f[i];
    if (std::isnan(v) || std::isinf(v)) {
      if (!r[4 + i].empty()) fuzz_finding("a NaN or infinity written", r[4 + i]);
    } else if (r[4 + i].empty() || std::strtof(r[4 + i].c_str(), nullptr) != v) {
      fuzz_finding("a float in the CSV read back as another", r[4 + i]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 17) return 0;
  const std::uint8_t how = data[0];
  std::int64_t now = 0, oldest = 0;
  std::memcpy(&now, data + 1, 8);
  std::memcpy(&oldest, data + 9, 8);
  const std::string_view rest = as_text(data + 17, size - 17);
  if (how & 1) {
    buckets(rest);
    return 0;
  }
  // The clock: 1970 to 2200, as the program's is; the oldest bucket kept
  // within the two weeks before it, or anywhere.
  now = static_cast<std::int64_t>(static_cast<std::uint64_t>(now) % (7'258'118'400ULL * ns_per_s));
  if (how & 64)
    oldest = now / ns_per_s - static_cast<std::int64_t>(static_cast<std::uint64_t>(oldest) % 1'300'000);
  plan(how, now, oldest, rest);
  return 0;
}
