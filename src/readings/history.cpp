#include "history.h"

#include <algorithm>

namespace readings {

namespace {
constexpr std::uint8_t has_channel = 1;
constexpr std::uint8_t has_temperature = 2;
constexpr std::uint8_t has_frequency = 4;
constexpr auto relaxed = std::memory_order_relaxed;
}  // namespace

History::History(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), slots_(new Slot[capacity_]) {}

// A push announces itself in started_ before it touches the slot and
// publishes in published_ after: a reader that copied a slot and then finds
// started_ at S knows every push up to S - capacity has been written over.
void History::push(const Reading& r) {
  const std::uint64_t n = started_.load(relaxed) + 1;
  started_.store(n, relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  Slot& s = slots_[(n - 1) % capacity_];
  s.seq.store(r.seq, relaxed);
  s.unix_ns.store(r.unix_ns, relaxed);
  s.elapsed_ns.store(r.elapsed_ns, relaxed);
  s.channel.store(r.channel.value_or(0), relaxed);
  s.temperature_K.store(r.temperature_K.value_or(0), relaxed);
  s.frequency_Hz.store(r.frequency_Hz.value_or(0), relaxed);
  s.present.store(
      static_cast<std::uint8_t>((r.channel ? has_channel : 0) | (r.temperature_K ? has_temperature : 0) |
                                (r.frequency_Hz ? has_frequency : 0)),
      relaxed);
  published_.store(n, std::memory_order_release);
}

Reading History::load(std::uint64_t n) const {
  const Slot& s = slots_[(n - 1) % capacity_];
  Reading r;
  r.seq = s.seq.load(relaxed);
  r.unix_ns = s.unix_ns.load(relaxed);
  r.elapsed_ns = s.elapsed_ns.load(relaxed);
  const std::uint8_t present = s.present.load(relaxed);
  if (present & has_channel) r.channel = s.channel.load(relaxed);
  if (present & has_temperature) r.temperature_K = s.temperature_K.load(relaxed);
  if (present & has_frequency) r.frequency_Hz = s.frequency_Hz.load(relaxed);
  return r;
}

std::vector<Reading> History::copy(std::uint64_t first, std::uint64_t last) const {
  std::vector<Reading> out;
  if (first > last) return out;
  out.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::uint64_t n = first; n <= last; ++n) out.push_back(load(n));
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::uint64_t started = started_.load(relaxed);
  // Pushes up to STARTED may be in their slots by now; each wrote over the
  // push CAPACITY before it.
  const std::uint64_t safe = started > capacity_ ? started - capacity_ + 1 : 1;
  if (safe > first) {
    const auto cut = static_cast<std::size_t>(std::min(safe - first, last - first + 1));
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  return out;
}

template <typename Before>
std::uint64_t History::first_not(std::uint64_t first, std::uint64_t last, Before before) const {
  std::uint64_t lo = first, hi = last + 1;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (before(load(mid)))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

std::uint64_t History::newest_seq() const {
  const std::uint64_t last = published_.load(std::memory_order_acquire);
  return last == 0 ? 0 : load(last).seq;
}

std::vector<Reading> History::since(std::uint64_t seq, std::size_t max) const {
  const std::uint64_t last = published_.load(std::memory_order_acquire);
  if (last == 0 || max == 0) return {};
  const std::uint64_t first = first_not(oldest(last), last, [seq](const Reading& r) { return r.seq <= seq; });
  auto out = copy(first, std::min(last, first + max - 1));
  // A search that met a slot being written over may start early.
  std::erase_if(out, [seq](const Reading& r) { return r.seq <= seq; });
  return out;
}

std::vector<Reading> History::last_seconds(std::int64_t window_ns, std::int64_t now_elapsed_ns) const {
  const std::uint64_t last = published_.load(std::memory_order_acquire);
  if (last == 0) return {};
  const std::int64_t from = now_elapsed_ns - window_ns;
  const std::uint64_t first =
      first_not(oldest(last), last, [from](const Reading& r) { return r.elapsed_ns < from; });
  auto out = copy(first, last);
  std::erase_if(out, [from](const Reading& r) { return r.elapsed_ns < from; });
  return out;
}

std::uint64_t History::seq_before(std::int64_t window_ns, std::int64_t now_elapsed_ns) const {
  const std::uint64_t last = published_.load(std::memory_order_acquire);
  if (last == 0) return 0;
  const std::int64_t from = now_elapsed_ns - window_ns;
  const std::uint64_t first =
      first_not(oldest(last), last, [from](const Reading& r) { return r.elapsed_ns < from; });
  if (first > last) return load(last).seq;
  const std::uint64_t seq = load(first).seq;
  return seq > 0 ? seq - 1 : 0;
}

}  // namespace readings
