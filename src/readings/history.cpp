#include "history.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <new>

namespace readings {

namespace {
constexpr std::uint8_t has_channel = 1;
constexpr std::uint8_t has_temperature = 2;
constexpr std::uint8_t has_frequency = 4;
constexpr auto relaxed = std::memory_order_relaxed;

constexpr int seq_bits = 20;
constexpr std::uint64_t seq_mask = (std::uint64_t{1} << seq_bits) - 1;
constexpr int elapsed_bits = 40;
constexpr std::uint64_t elapsed_mask = (std::uint64_t{1} << elapsed_bits) - 1;
constexpr std::int64_t ns_per_ms = 1'000'000;

std::int64_t floor_ms(std::int64_t ns) { return ns / ns_per_ms - (ns % ns_per_ms < 0 ? 1 : 0); }

// A slot's word as an atomic; a reader's too (it only loads).
std::atomic_ref<std::uint64_t> word(const std::uint64_t& w) {
  return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(w));
}

std::uint32_t float_bits(double v) { return std::bit_cast<std::uint32_t>(to_float(v)); }

// The double of the float's shortest text: what the data line's own text
// gives, for a field that fits a float.
double from_float_bits(std::uint32_t bits) {
  const auto f = std::bit_cast<float>(bits);
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, f).ptr;
  double v = f;
  std::from_chars(text, end, v);
  return v;
}
}  // namespace

// Slot is an aggregate of numbers: the zeroed bytes are its objects.
History::History(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      slots_(static_cast<Slot*>(std::calloc(capacity_, sizeof(Slot)))) {
  if (!slots_) throw std::bad_alloc();
}

void History::Free::operator()(Slot* p) const { std::free(p); }

// A push announces itself in started_ before it touches the slot and
// publishes in published_ after: a reader that copied a slot and then finds
// started_ at S knows every push up to S - capacity has been written over.
void History::push(const Reading& r) {
  const std::uint64_t n = started_.load(relaxed) + 1;
  started_.store(n, relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  Slot& s = slots_[(n - 1) % capacity_];
  const auto unix_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(floor_ms(r.unix_ns), 0));
  word(s.time_seq).store(unix_ms << seq_bits | (r.seq & seq_mask), relaxed);
  const std::uint64_t present = (r.channel ? has_channel : 0) | (r.temperature_K ? has_temperature : 0) |
                                (r.frequency_Hz ? has_frequency : 0);
  const auto elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(floor_ms(r.elapsed_ns), 0));
  word(s.info).store((elapsed_ms & elapsed_mask) |
                         std::uint64_t{static_cast<std::uint16_t>(r.channel.value_or(0))} << elapsed_bits |
                         present << (elapsed_bits + 16),
                     relaxed);
  word(s.values).store(std::uint64_t{r.temperature_K ? float_bits(*r.temperature_K) : 0} |
                           std::uint64_t{r.frequency_Hz ? float_bits(*r.frequency_Hz) : 0} << 32,
                       relaxed);
  seq_base_.store(r.seq - n, relaxed);
  published_.store(n, std::memory_order_release);
}

Reading History::load(std::uint64_t n) const {
  const Slot& s = slots_[(n - 1) % capacity_];
  const std::uint64_t time_seq = word(s.time_seq).load(relaxed);
  const std::uint64_t info = word(s.info).load(relaxed);
  const std::uint64_t values = word(s.values).load(relaxed);
  Reading r;
  // The seq nearest the push's number plus the newest offset whose low
  // bits are the slot's.
  const std::uint64_t expected = seq_base_.load(relaxed) + n;
  const std::uint64_t up = ((time_seq & seq_mask) - expected) & seq_mask;
  r.seq = up < (seq_mask + 1) / 2 ? expected + up : expected - ((seq_mask + 1) - up);
  r.unix_ns = static_cast<std::int64_t>(time_seq >> seq_bits) * ns_per_ms;
  r.elapsed_ns = static_cast<std::int64_t>(info & elapsed_mask) * ns_per_ms;
  const std::uint64_t present = info >> (elapsed_bits + 16);
  if (present & has_channel) r.channel = static_cast<std::int16_t>(info >> elapsed_bits & 0xffff);
  if (present & has_temperature) r.temperature_K = from_float_bits(static_cast<std::uint32_t>(values));
  if (present & has_frequency) r.frequency_Hz = from_float_bits(static_cast<std::uint32_t>(values >> 32));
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
  // With capacity 4, a copy of pushes 3 to 6 and started 8, safe is 5: pushes 7 and 8 went into
  // the slots of 3 and 4, so those two are cut. If the writer has passed the whole range, the min
  // keeps the cut within the vector and the result is empty.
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
