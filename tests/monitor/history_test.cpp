#include "history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using readings::History;
using readings::Reading;

constexpr std::int64_t s = 1'000'000'000;

// Reading N: channel N % 12 + 1, stamped N seconds after the start; every
// third one without a frequency. The values are what a data line's text
// gives ("4.27"), as the ring keeps them.
Reading reading(std::uint64_t n) {
  Reading r;
  r.seq = n;
  r.elapsed_ns = static_cast<std::int64_t>(n) * s;
  r.unix_ns = 1'700'000'000 * s + r.elapsed_ns;
  r.channel = static_cast<int>(n % 12 + 1);
  r.temperature_K = std::strtod(("4." + std::to_string(100 + n % 900).substr(1)).c_str(), nullptr);
  if (n % 3) r.frequency_Hz = std::strtod((std::to_string(2000 + n % 7000) + ".125").c_str(), nullptr);
  return r;
}

// Numbering starts at 1, which leaves 0 to mean "from the beginning" in since(0, max) and makes
// newest_seq() equal to the count pushed, 0 for an empty ring.
void fill(History& h, std::uint64_t count) {
  for (std::uint64_t n = 1; n <= count; ++n) h.push(reading(n));
}

std::vector<std::uint64_t> seqs(const std::vector<Reading>& rs) {
  std::vector<std::uint64_t> out;
  for (const auto& r : rs) out.push_back(r.seq);
  return out;
}

// Both ends are included; a first above last gives an empty list.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t n = first; n <= last; ++n) out.push_back(n);
  return out;
}

TEST(History, Edges) {
  struct Case {
    const char* name;
    std::size_t capacity;
    std::uint64_t pushed;
    std::uint64_t after;  // since(after, max)
    std::size_t max;
    std::vector<std::uint64_t> want;
  };
  const Case cases[] = {
      {"empty", 4, 0, 0, 10, {}},
      {"all of a part-filled ring", 4, 3, 0, 10, {1, 2, 3}},
      {"exactly full", 4, 4, 0, 10, {1, 2, 3, 4}},
      {"one past full drops the oldest", 4, 5, 0, 10, {2, 3, 4, 5}},
      {"wrapped many times", 4, 103, 0, 10, {100, 101, 102, 103}},
      {"after a reading no longer held", 4, 10, 2, 10, {7, 8, 9, 10}},
      {"after the oldest held", 4, 10, 7, 10, {8, 9, 10}},
      {"after the newest", 4, 10, 10, 10, {}},
      {"at most MAX, oldest first", 4, 10, 0, 2, {7, 8}},
      {"max 0", 4, 10, 0, 0, {}},
      {"capacity 1", 1, 5, 0, 10, {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    History h(c.capacity);
    fill(h, c.pushed);
    EXPECT_EQ(seqs(h.since(c.after, c.max)), c.want);
    EXPECT_EQ(h.newest_seq(), c.pushed);
  }
}

TEST(History, LastSeconds) {
  struct Case {
    const char* name;
    // The present is passed in and not read from a clock, so results repeat. With a window of 3 s
    // at 10 s, reading 7, stamped exactly 7 s, still belongs.
    std::int64_t window_s, now_s;
    std::vector<std::uint64_t> want;
  };
  // Readings 1..10 at 1 s .. 10 s, a ring of 8: 3..10 are held.
  const Case cases[] = {
      {"the window's start is inside it", 3, 10, {7, 8, 9, 10}},
      {"nothing that recent", 1, 20, {}},
      {"longer than the ring holds", 3600, 10, range(3, 10)},
      {"a zero window keeps what is stamped now", 0, 10, {10}},
  };
  History h(8);
  fill(h, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seqs(h.last_seconds(c.window_s * s, c.now_s * s)), c.want);
    // The same window walked in pieces from seq_before(), as the server sends it.
    std::vector<std::uint64_t> walked;
    // seq_before() gives the number just before the window, 6 in the first case. since(6, 3) then
    // returns 7, 8, 9, since(9, 3) returns 10, and an empty piece ends the walk.
    for (std::uint64_t at = h.seq_before(c.window_s * s, c.now_s * s);;) {
      const auto piece = h.since(at, 3);
      if (piece.empty()) break;
      for (const auto& r : piece) walked.push_back(r.seq);
      at = piece.back().seq;
    }
    EXPECT_EQ(walked, c.want);
  }
  EXPECT_EQ(History(8).seq_before(3600 * s, 10 * s), 0u) << "empty";
}

TEST(History, KeepsEveryField) {
  History h(4);
  fill(h, 6);
  Reading none;
  none.seq = 7;
  // Readings 3 to 6 are held here, so this push takes the place of reading 3, which had a channel
  // and a temperature. Neither may show through in the empty fields.
  h.push(none);
  const auto rs = h.since(0, 10);
  ASSERT_EQ(rs.size(), 4u);
  // Stops before the last element, the empty reading, which reading(7) would not match.
  for (std::size_t i = 0; i + 1 < rs.size(); ++i) {
    const Reading want = reading(rs[i].seq);
    EXPECT_EQ(rs[i].unix_ns, want.unix_ns);
    EXPECT_EQ(rs[i].elapsed_ns, want.elapsed_ns);
    EXPECT_EQ(rs[i].channel, want.channel);
    EXPECT_EQ(rs[i].temperature_K, want.temperature_K);
    EXPECT_EQ(rs[i].frequency_Hz, want.frequency_Hz);
  }
  EXPECT_FALSE(rs.back().channel);
  EXPECT_FALSE(rs.back().temperature_K);
  EXPECT_FALSE(rs.back().frequency_Hz);
}

// A reader racing the writer gets only whole readings, in order, without a
// gap: never a slot half written over.
TEST(History, ReaderRacingTheWriter) {
  History h(64);
  constexpr std::uint64_t total = 200'000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    fill(h, total);
    done = true;
  });
  std::uint64_t reads = 0;
  // The second condition gives at least one read even when the writer finishes first.
  while (!done || reads == 0) {
    const auto rs = h.since(0, 64);
    for (std::size_t i = 0; i < rs.size(); ++i) {
      // The expected value is rebuilt from the sequence number, so a slot mixing two readings
      // would not match.
      ASSERT_EQ(rs[i].temperature_K, reading(rs[i].seq).temperature_K);
      ASSERT_EQ(rs[i].elapsed_ns, reading(rs[i].seq).elapsed_ns);
      if (i) {
        ASSERT_EQ(rs[i].seq, rs[i - 1].seq + 1);
      }
    }
    ++reads;
  }
  writer.join();
  // The ring ends with its last 64 readings, 199,937 to 200,000.
  EXPECT_EQ(seqs(h.since(0, 64)), range(total - 63, total));
}

}  // namespace

namespace {

// The packed slot: a field of the data line comes back as the double its
// text gives, times to the millisecond, a seq across a gap and far past the
// 20 bits a slot keeps of it.
TEST(History, PackedSlotKeepsWhatIsServed) {
  const char* const fields[] = {"295.50",  "4999.875", "-12.5",    "0.0001",
                                "9999999", "16777216", ".1234567", "1E-5"};
  History h(16);
  std::uint64_t seq = (std::uint64_t{1} << 40) - 3;
  std::vector<Reading> pushed;
  for (const char* f : fields) {
    Reading r;
    r.seq = seq;
    seq += pushed.size() == 3 ? 1000 : 1;  // one gap
    r.unix_ns = 1'800'000'000'123'456'789;
    r.elapsed_ns = 86'400'000'999'999;
    r.channel = -7;
    r.temperature_K = std::strtod(f, nullptr);
    r.frequency_Hz = -std::strtod(f, nullptr);
    h.push(r);
    pushed.push_back(r);
  }
  const auto rs = h.since(0, 100);
  ASSERT_EQ(rs.size(), pushed.size());
  for (std::size_t i = 0; i < rs.size(); ++i) {
    SCOPED_TRACE(fields[i]);
    EXPECT_EQ(rs[i].seq, pushed[i].seq);
    EXPECT_EQ(rs[i].unix_ns, 1'800'000'000'123'000'000);
    EXPECT_EQ(rs[i].elapsed_ns, 86'400'000'000'000);  // 86,400.000 s
    EXPECT_EQ(rs[i].channel, -7);
    EXPECT_EQ(rs[i].temperature_K, pushed[i].temperature_K);
    EXPECT_EQ(rs[i].frequency_Hz, pushed[i].frequency_Hz);
  }
  EXPECT_EQ(h.since(pushed[3].seq, 100).front().seq, pushed[4].seq);
}

// A field past a float's range ("9.9E99", which the data line can carry)
// comes back as the infinity of its sign, never as what an undefined
// conversion makes of it.
TEST(History, FieldsBeyondAFloatComeBackInfinite) {
  History h(4);
  Reading r;
  r.seq = 1;
  r.temperature_K = 9.9e99;
  r.frequency_Hz = -9.9e99;
  h.push(r);
  const auto rs = h.since(0, 4);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].temperature_K, std::numeric_limits<double>::infinity());
  EXPECT_EQ(rs[0].frequency_Hz, -std::numeric_limits<double>::infinity());
}

}  // namespace
