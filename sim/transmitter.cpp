/*
 * Paces queued bytes on a virtual clock: push() and push_noise() append items, next_byte_time()
 * derives when the front byte is due from the run's start and count, and send_due() emits bytes
 * and advances both.
 */
#include "transmitter.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {
constexpr std::int64_t ns_per_10s = 10'000'000'000;
}

void Transmitter::push(std::string bytes, std::string frame, SimTime at) {
  // An empty item would break send_due(), which takes a byte before comparing sent with the size.
  if (bytes.empty()) return;
  queue_.push_back(Item{std::move(bytes), std::move(frame), at});
}

void Transmitter::push_noise(std::string bytes, SimTime at) {
  if (bytes.empty()) return;
  std::string frame = bytes;
  queue_.push_back(Item{std::move(bytes), std::move(frame), at, true});
}

SimTime Transmitter::run_time(std::uint64_t k) const {
  // Multiplying before dividing keeps the rounding under 1 ns: at 9600 baud byte 1 is due after
  // 1041666 ns, byte 3 after exactly 3125000.
  return run_start_ + SimTime(static_cast<std::int64_t>(k) * ns_per_10s / baud_);
}

SimTime Transmitter::free_at() const {
  if (baud_ <= 0) return SimTime::min();
  return run_time(run_sent_);
}

SimTime Transmitter::next_byte_time() const {
  const auto& front = queue_.front();
  if (baud_ <= 0) return front.queued;
  return std::max(run_time(run_sent_), front.queued);
}

void Transmitter::send_due(SimTime now, std::string& out, std::vector<SentLine>& started) {
  while (!queue_.empty()) {
    const SimTime t = next_byte_time();
    if (t > now) break;
    auto& front = queue_.front();
    if (baud_ > 0) {
      if (t > run_time(run_sent_)) {  // the line was idle: a new run
        run_start_ = t;
        run_sent_ = 0;
      }
      // One whole baud of bytes takes exactly ten seconds: move the run's
      // start on so the product in run_time stays small.
      if (++run_sent_ == static_cast<std::uint64_t>(baud_)) {
        run_start_ += SimTime(ns_per_10s);
        run_sent_ = 0;
      }
    }
    // Tested before the increment, so a line is reported once, with its first byte.
    if (front.sent == 0) started.push_back(SentLine{t, front.frame, front.noise});
    out.push_back(front.bytes[front.sent++]);
    if (front.sent == front.bytes.size()) queue_.pop_front();
  }
}

}  // namespace sim
