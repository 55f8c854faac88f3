// coarse_history: the whole run in time buckets, for up to 14 days, beside
// the fine ring (history.h) that holds the last hour reading by reading.
//
//   CoarseHistory()      every bucket allocated here, once: coarse_bytes
//                        (about 1.1 MiB), never more with the run's length;
//                        resident as the buckets are used
//   add(unix_ns, channel, t, f)
//                        one reading into its bucket of each tier: count,
//                        lowest, highest and last temperature and frequency.
//                        Channels outside 1..12 (and a channel that was no
//                        number) are ignored and counted; a reading older
//                        than a tier keeps (its span before the newest
//                        bucket the tier holds) is left out of that tier,
//                        and counted when no tier takes it
//   collect(tier, step, from, to, max, out)
//                        the buckets of STEP seconds (a multiple of the
//                        tier's width, aligned to Unix multiples of STEP)
//                        that start in FROM .. TO (exclusive) and hold a
//                        reading, in time order and by channel; at most MAX
//                        of them. Returns where the next call goes on (TO
//                        when done)
//   oldest(tier) / newest(tier)
//                        the start of the oldest and the newest bucket held
//
// Tiers: 1-minute buckets for 24 hours and 10-minute buckets for 14 days;
// every reading goes into both, so a step that is a multiple of 10 minutes
// is exact over the 14 days and one that is a multiple of a minute over
// the last day. Buckets sit in a ring per tier, slot (start / width) modulo
// the slots, so a bucket's start is always a Unix multiple of its width.
//
// Values are 32-bit floats: every field of the data line (6 and 8
// characters, at most 7 significant digits) reads back as its own text
// (coarse_history_test checks every 7-digit decimal where a float's step
// is widest). Not thread-safe: the owner serialises its callers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "readings.h"

namespace readings {

struct CoarseTier {
  std::int64_t width_s;
  std::size_t slots;
  std::int64_t span_s() const { return width_s * static_cast<std::int64_t>(slots); }
};
inline constexpr std::array<CoarseTier, 2> coarse_tiers{{{60, 24 * 60}, {600, 14 * 24 * 6}}};
inline constexpr std::int64_t coarse_span_s = 14 * 24 * 3600;

// One channel's bucket as collected: NaN for a value never read in it.
struct CoarseBucket {
  std::int64_t start = 0;  // Unix seconds
  int channel = 0;
  std::uint64_t count = 0;
  float t_min, t_max, t_last, f_min, f_max, f_last;
};

class CoarseHistory {
 public:
  CoarseHistory();
  CoarseHistory(const CoarseHistory&) = delete;
  CoarseHistory& operator=(const CoarseHistory&) = delete;

  // False when no tier took the reading.
  bool add(std::int64_t unix_ns, std::optional<int> channel, std::optional<double> temperature_K,
           std::optional<double> frequency_Hz);
  std::int64_t collect(std::size_t tier, std::int64_t step_s, std::int64_t from_s, std::int64_t to_s,
                       std::size_t max, std::vector<CoarseBucket>& out) const;
  std::optional<std::int64_t> oldest(std::size_t tier) const;
  std::optional<std::int64_t> newest(std::size_t tier) const;

  std::uint64_t ignored() const { return ignored_; }  // channel outside 1..12
  std::uint64_t too_old() const { return too_old_; }  // older than every tier keeps

  // One channel's bucket as kept: 28 bytes. COUNT stops at its top (at the
  // line's full rate a 10-minute bucket takes at most 23,040 readings);
  // LAST is the newest reading's place in the bucket, in 1/60000 of the
  // width, so that readings that come out of time order (the read-back
  // beside the live run) keep the newest one's values as the last.
  struct Cell {
    std::uint16_t count = 0;
    std::uint16_t last = 0;
    float t_min, t_max, t_last, f_min, f_max, f_last;
  };
  // All zeros is an empty slot: the memory comes zeroed from the system
  // and a page of it is only made resident once a bucket there is written
  // (7 days of records take half the 10-minute tier's pages).
  struct Slot {
    std::int64_t tag;  // the bucket's start ^ INT64_MIN; 0: empty
    std::array<Cell, channel_count> cells;
  };
  static constexpr std::size_t slot_count() {
    std::size_t n = 0;
    for (const auto& t : coarse_tiers) n += t.slots;
    return n;
  }
  static constexpr std::size_t memory_bytes() { return slot_count() * sizeof(Slot); }

 private:
  struct Tier {
    CoarseTier shape;
    Slot* slots = nullptr;
    std::int64_t newest = INT64_MIN;  // start of the newest bucket held
    std::int64_t oldest = INT64_MAX;
  };
  bool add_to(Tier& tier, std::int64_t unix_ns, int channel, std::optional<double> t, std::optional<double> f);
  const Slot* find(const Tier& tier, std::int64_t start) const;

  struct Free {
    void operator()(Slot* p) const;
  };
  std::unique_ptr<Slot[], Free> memory_;
  std::array<Tier, coarse_tiers.size()> tiers_;
  std::uint64_t ignored_ = 0;
  std::uint64_t too_old_ = 0;
};

inline constexpr std::size_t coarse_bytes = CoarseHistory::memory_bytes();

}  // namespace readings
