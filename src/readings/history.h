// history: the newest readings in a fixed-size ring, for pages that open in
// the middle of a run.
//
//   History(capacity)     room for CAPACITY readings, allocated once; memory
//                         never grows with the length of the run
//   push(r)               one writer (the program's thread, from a sink):
//                         a few relaxed stores and one release, never a lock
//   since(seq, max)       readings with a sequence number above SEQ, oldest
//                         first, at most MAX of them
//   last_seconds(ns, now) readings whose monotonic stamp is within NS before
//                         NOW (elapsed_ns)
//   newest_seq()          sequence number of the newest reading, 0 for none
//   seq_before(ns, now)   the sequence number just before the first reading
//                         of last_seconds(ns, now), so that since() from it
//                         walks that window in pieces; newest_seq() when the
//                         window holds none
//
// Readers never block the writer: they copy slots without a lock and then
// look at how far the writer has got; slots that may have been written over
// during the copy are cut from the front of the result. Every word of a
// slot is written and read as an atomic, so the copy is not a data race.
//
// A slot is 24 bytes (138,000 of them: 3.3 MB), what is served and no more:
// both times to the millisecond (the answers show no finer), the values as
// 32-bit floats, read back as the double of the float's shortest text, so
// a field of the data line with at most 7 significant digits comes back as
// the double its own text gives (a field beyond, an 8-digit whole number
// above 16,777,216 or a power of ten past a float's range, comes back as
// the nearest float; see coarse_history.h), and the seq as its low 20 bits,
// the rest from the push's place in the ring (readings are numbered without
// gaps; a gap smaller than 2^19 within the ring's span is still read right).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "readings.h"

namespace readings {

// V as a float: beyond a float's range the infinity of its sign (a data
// line's field can read "9.9E99"), which a plain conversion leaves
// undefined; NaN stays NaN.
inline float to_float(double v) {
  constexpr double most = std::numeric_limits<float>::max();
  if (v > most) return std::numeric_limits<float>::infinity();
  if (v < -most) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// One hour at the line's full rate: 9600 baud carries 960 characters a
// second, and the shortest data line is 24 characters and a CR.
constexpr std::size_t history_capacity = 3600 * 960 / 25;

class History {
 public:
  explicit History(std::size_t capacity = history_capacity);
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  std::size_t capacity() const { return capacity_; }
  void push(const Reading& r);
  std::uint64_t newest_seq() const;

  std::vector<Reading> since(std::uint64_t seq, std::size_t max) const;
  std::vector<Reading> last_seconds(std::int64_t window_ns, std::int64_t now_elapsed_ns) const;
  std::uint64_t seq_before(std::int64_t window_ns, std::int64_t now_elapsed_ns) const;

 private:
  // Three words, each written and read only as an atomic (std::atomic_ref),
  // in memory that comes zeroed from the system: a page of the ring is
  // resident once a push has reached it.
  struct Slot {
    std::uint64_t time_seq;  // unix ms << 20 | seq's low 20 bits
    std::uint64_t info;      // elapsed ms (40 bits), channel (16), which optionals hold a value (3)
    std::uint64_t values;    // the temperature's float bits, the frequency's above them
  };
  static_assert(sizeof(Slot) == 24);
  struct Free {
    void operator()(Slot* p) const;
  };

  // Slots are numbered by push, 1-based: push N lands in slot (N-1) % capacity.
  // The oldest push still held when the newest published is LAST.
  std::uint64_t oldest(std::uint64_t last) const { return last > capacity_ ? last - capacity_ + 1 : 1; }
  // Copies pushes FIRST .. LAST and cuts from the front those the writer
  // may have written over meanwhile.
  std::vector<Reading> copy(std::uint64_t first, std::uint64_t last) const;
  // The first push in FIRST .. LAST+1 for which BEFORE is false (the
  // readings are in order, so BEFORE is true for a prefix).
  template <typename Before>
  std::uint64_t first_not(std::uint64_t first, std::uint64_t last, Before before) const;
  Reading load(std::uint64_t n) const;

  std::size_t capacity_;
  std::unique_ptr<Slot[], Free> slots_;
  std::atomic<std::uint64_t> started_{0};    // pushes begun
  std::atomic<std::uint64_t> published_{0};  // pushes finished
  std::atomic<std::uint64_t> seq_base_{0};   // the newest push's seq less its number
};

}  // namespace readings
