// The history ring behind /api/history and the event streams, driven by a
// list of operations (push a reading, ask since a sequence number, ask for
// the last seconds) in a ring of 1 to 64 slots, against a plain model.
//
// Oracles: the ring holds the newest min(pushes, capacity) readings, every
// field as pushed, as far as the ring keeps it (times to the millisecond,
// values as floats); since(seq, max) gives those above SEQ, oldest first, at
// most MAX; last_seconds gives those within the window; seq_before gives
// the number just before the window's first (the newest's when the window
// holds none, 0 for an empty ring), so that since() from it walks exactly
// the window; newest_seq is the newest one's.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "history.h"

namespace {

bool same(const readings::Reading& a, const readings::Reading& b) {
  return a.seq == b.seq && a.unix_ns == b.unix_ns && a.elapsed_ns == b.elapsed_ns && a.channel == b.channel &&
         a.temperature_K == b.temperature_K && a.frequency_Hz == b.frequency_Hz;
}

void expect(const char* what, const std::vector<readings::Reading>& got,
            const std::vector<readings::Reading>& want) {
  bool ok = got.size() == want.size();
  for (std::size_t i = 0; ok && i < got.size(); ++i) ok = same(got[i], want[i]);
  if (!ok) {
    auto seqs = [](const std::vector<readings::Reading>& rs) {
      std::string s;
      for (const auto& r : rs) s += std::to_string(r.seq) + " ";
      return s;
    };
    fuzz_finding(what, seqs(got), seqs(want));
  }
}

// What the ring keeps of a reading: the times to the millisecond (none
// before 1970, the unix time's low 44 bits), the values as floats, read
// back as their shortest text's double.
readings::Reading as_kept(readings::Reading r) {
  constexpr std::int64_t ms = 1'000'000;
  auto floor_ms = [](std::int64_t ns) { return ns / ms - (ns % ms < 0 ? 1 : 0); };
  r.unix_ns =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(floor_ms(r.unix_ns), 0)) &
                                ((std::uint64_t{1} << 44) - 1)) *
      ms;
  r.elapsed_ns = floor_ms(r.elapsed_ns) * ms;
  auto as_float = [](std::optional<double>& v) {
    if (!v) return;
    const auto f = static_cast<float>(*v);
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, f).ptr;
    double back = f;
    std::from_chars(text, end, back);
    v = back;
  };
  as_float(r.temperature_K);
  as_float(r.frequency_Hz);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::size_t capacity = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  readings::History ring(capacity);
  std::deque<readings::Reading> model;  // the newest CAPACITY pushes
  std::uint64_t seq = 0;
  std::int64_t elapsed = 0;
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
      case 1: {  // a reading decoded: numbered in order, on a clock that never goes back
        readings::Reading r;
        r.seq = ++seq;
        elapsed += in.ConsumeIntegralInRange<std::int64_t>(0, 3'000'000'000);
        r.elapsed_ns = elapsed;
        r.unix_ns = in.ConsumeIntegral<std::int64_t>();
        if (in.ConsumeBool()) r.channel = in.ConsumeIntegral<std::int16_t>();
        if (in.ConsumeBool()) r.temperature_K = in.ConsumeFloatingPoint<double>();
        if (in.ConsumeBool()) r.frequency_Hz = in.ConsumeFloatingPoint<double>();
        ring.push(r);
        model.push_back(as_kept(r));
        if (model.size() > capacity) model.pop_front();
        break;
      }
      case 2: {  // an event stream catching up from its cursor
        const auto after = in.ConsumeIntegralInRange<std::uint64_t>(0, seq + 2);
        const auto max = in.ConsumeIntegralInRange<std::size_t>(0, capacity + 2);
        std::vector<readings::Reading> want;
        for (const auto& r : model)
          if (r.seq > after && want.size() < max) want.push_back(r);
        expect("since() gave other readings", ring.since(after, max), want);
        break;
      }
      case 3: {  // /api/history?seconds=N
        const auto window = in.ConsumeIntegralInRange<std::int64_t>(0, 3600) * 1'000'000'000;
        const std::int64_t now = elapsed + in.ConsumeIntegralInRange<std::int64_t>(0, 10'000'000'000);
        std::vector<readings::Reading> want;
        for (const auto& r : model)
          if (r.elapsed_ns >= now - window) want.push_back(r);
        expect("last_seconds() gave other readings", ring.last_seconds(window, now), want);
        const std::uint64_t before = want.empty() ? (model.empty() ? 0 : model.back().seq) : want.front().seq - 1;
        const std::uint64_t got = ring.seq_before(window, now);
        if (got != before)
          fuzz_finding("seq_before() is not the number before the window", std::to_string(got),
                       std::to_string(before));
        expect("since(seq_before()) is not the window", ring.since(got, capacity), want);
        break;
      }
    }
    if (ring.newest_seq() != seq) fuzz_finding("newest_seq is not the newest push");
  }
  return 0;
}
