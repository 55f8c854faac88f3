/*
 * Sorts readings into per-channel time buckets held in one ring for each tier, and merges those
 * buckets into wider steps on request. A reading's time picks its slot, and the slot's tag tells
 * whether the bucket there is the wanted one or a leftover from an earlier lap. Each tier's newest
 * start moves its window forward; nothing is erased until a newer bucket needs the slot, so
 * readers must keep to the window.
 */
#include "coarse_history.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "history.h"

namespace readings {

namespace {

constexpr float none = std::numeric_limits<float>::quiet_NaN();
constexpr std::int64_t ns_per_s = 1'000'000'000;
constexpr std::int64_t last_steps = 60000;  // places of Cell::last in a bucket

// Rounds towards minus infinity, where plain division rounds towards zero: -1 over 60 gives -1,
// not 0, so times before 1970 still land in the bucket that begins before them.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::size_t slot_of(const CoarseTier& t, std::int64_t start) {
  const std::int64_t n = floor_div(start, t.width_s) % static_cast<std::int64_t>(t.slots);
  return static_cast<std::size_t>(n < 0 ? n + static_cast<std::int64_t>(t.slots) : n);
}

// The XOR keeps tag 0 free for untouched memory: the bucket starting at Unix second 0 gets the tag
// INT64_MIN, not 0.
constexpr std::int64_t tag_of(std::int64_t start) { return start ^ INT64_MIN; }
constexpr std::int64_t start_of(std::int64_t tag) { return tag ^ INT64_MIN; }

void empty(CoarseHistory::Slot& s, std::int64_t start) {
  s.tag = tag_of(start);
  for (auto& c : s.cells) c = {0, 0, none, none, none, none, none, none};
}

// V into a bucket's lowest, highest and (when NEWEST) last value.
void fold(float& lo, float& hi, float& last, std::optional<double> v, bool newest) {
  if (!v) return;
  const float f = to_float(*v);
  if (std::isnan(f)) return;
  if (std::isnan(lo) || f < lo) lo = f;
  if (std::isnan(hi) || f > hi) hi = f;
  // A late reading still supplies the last value when the bucket has none yet, for example when
  // newer readings carried no number.
  if (newest || std::isnan(last)) last = f;
}

// A bucket's values into a combined one (the later bucket last).
void combine(CoarseBucket& into, const CoarseHistory::Cell& c) {
  auto lower = [](float& a, float b) {
    if (!std::isnan(b) && (std::isnan(a) || b < a)) a = b;
  };
  auto higher = [](float& a, float b) {
    if (!std::isnan(b) && (std::isnan(a) || b > a)) a = b;
  };
  into.count += c.count;
  lower(into.t_min, c.t_min);
  higher(into.t_max, c.t_max);
  lower(into.f_min, c.f_min);
  higher(into.f_max, c.f_max);
  // Relies on the caller passing buckets in time order; a bucket without a value leaves the
  // earlier one standing.
  if (!std::isnan(c.t_last)) into.t_last = c.t_last;
  if (!std::isnan(c.f_last)) into.f_last = c.f_last;
}

}  // namespace

// Zeroed memory (for this size, pages mapped by the system and untouched
// until written): every slot empty. Slot is an aggregate of numbers, so the
// zeroed bytes are its objects.
CoarseHistory::CoarseHistory() : memory_(static_cast<Slot*>(std::calloc(slot_count(), sizeof(Slot)))) {
  if (!memory_) throw std::bad_alloc();
  Slot* next = memory_.get();
  for (std::size_t i = 0; i < tiers_.size(); ++i) {
    tiers_[i].shape = coarse_tiers[i];
    tiers_[i].slots = next;
    // The tiers share one block end to end: the minute tier takes the first 1440 slots, the
    // 10-minute tier the next 2016.
    next += coarse_tiers[i].slots;
  }
}

void CoarseHistory::Free::operator()(Slot* p) const { std::free(p); }

bool CoarseHistory::add(std::int64_t unix_ns, std::optional<int> channel, std::optional<double> temperature_K,
                        std::optional<double> frequency_Hz) {
  if (!channel || *channel < 1 || *channel > channel_count) {
    ++ignored_;
    return false;
  }
  bool taken = false;
  // add_to() stands left of the || so that it runs for every tier, even after one has taken the
  // reading.
  for (Tier& t : tiers_) taken = add_to(t, unix_ns, *channel, temperature_K, frequency_Hz) || taken;
  if (!taken) ++too_old_;
  return taken;
}

bool CoarseHistory::add_to(Tier& tier, std::int64_t unix_ns, int channel, std::optional<double> t,
                           std::optional<double> f) {
  const std::int64_t width = tier.shape.width_s;
  const std::int64_t start = floor_div(unix_ns, width * ns_per_s) * width;
  // A start exactly one span back is refused too, since it shares its slot with the newest bucket:
  // with newest at 86400 in the minute tier, start 0 is out and 60 is in.
  if (tier.newest != INT64_MIN && start <= tier.newest - tier.shape.span_s()) return false;
  Slot& s = tier.slots[slot_of(tier.shape, start)];
  if (s.tag != tag_of(start)) {
    // A newer bucket already in the slot: this one is past the tier's span.
    if (s.tag != 0 && start_of(s.tag) > start) return false;
    empty(s, start);
  }
  if (start > tier.newest) tier.newest = start;
  if (start < tier.oldest) tier.oldest = start;
  Cell& c = s.cells[static_cast<std::size_t>(channel - 1)];
  // A reading 30 s into a minute bucket gets place 30000, as each place there is 1 ms wide; in a
  // 10-minute bucket it is 10 ms.
  const auto place = static_cast<std::uint16_t>(
      std::min<std::int64_t>((unix_ns - start * ns_per_s) / (width * ns_per_s / last_steps), last_steps - 1));
  // On equal places the reading added later wins.
  const bool newest = c.count == 0 || place >= c.last;
  if (newest) c.last = place;
  // Stops at 65535 instead of wrapping to 0, which would make a full bucket look empty.
  if (c.count < UINT16_MAX) ++c.count;
  fold(c.t_min, c.t_max, c.t_last, t, newest);
  fold(c.f_min, c.f_max, c.f_last, f, newest);
  return true;
}

const CoarseHistory::Slot* CoarseHistory::find(const Tier& tier, std::int64_t start) const {
  const Slot& s = tier.slots[slot_of(tier.shape, start)];
  return s.tag == tag_of(start) ? &s : nullptr;
}

std::optional<std::int64_t> CoarseHistory::newest(std::size_t tier) const {
  const Tier& t = tiers_.at(tier);
  if (t.newest == INT64_MIN) return std::nullopt;
  return t.newest;
}

std::optional<std::int64_t> CoarseHistory::oldest(std::size_t tier) const {
  const Tier& t = tiers_.at(tier);
  if (t.newest == INT64_MIN) return std::nullopt;
  // The oldest start ever stored may have left the window, so the result is held to newest - span
  // + width, the earliest start add_to() still accepts.
  return std::max(t.oldest, t.newest - t.shape.span_s() + t.shape.width_s);
}

std::int64_t CoarseHistory::collect(std::size_t tier, std::int64_t step_s, std::int64_t from_s, std::int64_t to_s,
                                    std::size_t max, std::vector<CoarseBucket>& out) const {
  const Tier& t = tiers_.at(tier);
  const std::int64_t width = t.shape.width_s;
  // A step that is not a multiple of the width falls back to the width: 90 s in the minute tier
  // becomes 60 s.
  if (step_s < width || step_s % width != 0) step_s = width;
  const auto first = oldest(tier);
  if (!first) return to_s;
  // Nothing is kept before the oldest bucket nor after the newest one.
  std::int64_t start = floor_div(std::max(from_s, *first), step_s) * step_s;
  // TO may cut in before the newest bucket, but it only limits where a step starts; the last step
  // still merges all its buckets.
  const std::int64_t end = std::min(to_s, t.newest + width);
  for (; start < end; start += step_s) {
    std::array<CoarseBucket, channel_count> sum;
    for (std::size_t ch = 0; ch < sum.size(); ++ch)
      sum[ch] = {start, static_cast<int>(ch + 1), 0, none, none, none, none, none, none};
    // Starting no earlier than the oldest bucket keeps out slots past the window whose old tags
    // would still match.
    for (std::int64_t b = std::max(start, *first); b < start + step_s && b <= t.newest; b += width)
      if (const Slot* s = find(t, b))
        for (std::size_t ch = 0; ch < sum.size(); ++ch)
          if (s->cells[ch].count > 0) combine(sum[ch], s->cells[ch]);
    std::size_t held = 0;
    for (const auto& b : sum) held += b.count > 0;
    if (held == 0) continue;
    // A step goes out whole or not at all, so the caller can resume at its start without
    // duplicates; MAX must have room for every channel of one step, or the same start may come
    // back again.
    if (out.size() + held > max) return start;
    for (const auto& b : sum)
      if (b.count > 0) out.push_back(b);
  }
  return to_s;
}

}  // namespace readings
