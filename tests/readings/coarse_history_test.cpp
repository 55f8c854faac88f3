#include "coarse_history.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using readings::CoarseBucket;
using readings::CoarseHistory;

constexpr std::int64_t s = 1'000'000'000;
constexpr std::int64_t t0 = 1'798'934'400;  // 2027-01-03T00:00:00Z, a multiple of 600
constexpr std::size_t minutes = 0, ten_minutes = 1;

std::vector<CoarseBucket> all(const CoarseHistory& h, std::size_t tier, std::int64_t step,
                              std::int64_t from = INT64_MIN / 4, std::int64_t to = INT64_MAX / 4) {
  std::vector<CoarseBucket> out, piece;
  for (std::int64_t at = from; at < to;) {
    piece.clear();
    const std::int64_t next = h.collect(tier, step, at, to, 48, piece);
    out.insert(out.end(), piece.begin(), piece.end());
    if (next == to) break;
    if (next <= at) {
      ADD_FAILURE() << "collect stuck at " << at;
      break;
    }
    at = next;
  }
  return out;
}

bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void expect_bucket(const CoarseBucket& b, std::int64_t start, int channel, std::uint64_t count,
                   std::array<float, 6> values) {
  SCOPED_TRACE("bucket " + std::to_string(start) + " channel " + std::to_string(channel));
  EXPECT_EQ(b.start, start);
  EXPECT_EQ(b.channel, channel);
  EXPECT_EQ(b.count, count);
  const std::array<float, 6> got{b.t_min, b.t_max, b.t_last, b.f_min, b.f_max, b.f_last};
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i], values[i])) << i << ": " << got[i];
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(CoarseHistory, BucketKeepsCountLowestHighestAndLast) {
  CoarseHistory h;
  h.add(t0 * s + 1 * s, 3, 4.5, 2000.5);
  h.add(t0 * s + 20 * s, 3, 4.25, std::nullopt);  // the frequency no number
  h.add(t0 * s + 59 * s + s - 1, 3, 4.75, 1999.0);
  h.add(t0 * s + 30 * s, 5, std::nullopt, std::nullopt);  // neither
  const auto b = all(h, minutes, 60);
  ASSERT_EQ(b.size(), 2u);
  expect_bucket(b[0], t0, 3, 3, {4.25f, 4.75f, 4.75f, 1999.0f, 2000.5f, 1999.0f});
  expect_bucket(b[1], t0, 5, 1, {nan, nan, nan, nan, nan, nan});

  // Past a float's range: the infinity of its sign, as the ring keeps it.
  CoarseHistory wide;
  wide.add(t0 * s, 1, 9.9e99, -9.9e99);
  wide.add(t0 * s + s, 1, 4.5, 2000.5);
  constexpr float inf = std::numeric_limits<float>::infinity();
  expect_bucket(all(wide, minutes, 60).at(0), t0, 1, 2, {4.5f, inf, 4.5f, -inf, 2000.5f, 2000.5f});
}

// A reading at a bucket's start and one a nanosecond before the next one's
// are in it; the next one's start is not. Buckets sit on Unix multiples of
// their width, whenever the first reading came.
TEST(CoarseHistory, WidthEdges) {
  struct Case {
    std::int64_t at_ns;
    std::int64_t minute, ten;
  } const cases[] = {
      {t0 * s, t0, t0},
      {(t0 + 60) * s - 1, t0, t0},
      {(t0 + 60) * s, t0 + 60, t0},
      {(t0 + 600) * s - 1, t0 + 540, t0},
      {(t0 + 600) * s, t0 + 600, t0 + 600},
      {(t0 + 601) * s + 7, t0 + 600, t0 + 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at_ns);
    CoarseHistory h;
    h.add(c.at_ns, 1, 1.0, 1.0);
    const auto m = all(h, minutes, 60), t = all(h, ten_minutes, 600);
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(m[0].start, c.minute);
    EXPECT_EQ(t[0].start, c.ten);
  }
}

// A step that is a multiple of a width gives what the readings of each step
// give, exactly: the 10-minute tier at 3600 s, the minute tier at 300 s and
// at 600 s (the same as the 10-minute tier's own buckets).
TEST(CoarseHistory, CombinedStepsAreExact) {
  CoarseHistory h;
  struct Want {
    std::uint64_t count = 0;
    float t_min = nan, t_max = nan, t_last = nan, f_min = nan, f_max = nan, f_last = nan;
  };
  std::map<std::int64_t, std::map<std::int64_t, Want>> want;  // step -> start -> channel 2's
  std::uint32_t seed = 7;
  for (std::int64_t i = 0; i < 6 * 3600; i += 7) {
    seed = seed * 1103515245 + 12345;
    const double t = 4 + (seed >> 8) % 10000 / 100.0;
    const std::optional<double> f = seed % 5 ? std::optional(2000 + (seed >> 4) % 100000 / 1000.0) : std::nullopt;
    h.add((t0 + i) * s, 2, t, f);
    for (const std::int64_t step : {300, 600, 3600}) {
      Want& w = want[step][(t0 + i) / step * step];
      ++w.count;
      const auto tf = static_cast<float>(t);
      if (std::isnan(w.t_min) || tf < w.t_min) w.t_min = tf;
      if (std::isnan(w.t_max) || tf > w.t_max) w.t_max = tf;
      w.t_last = tf;
      if (f) {
        const auto ff = static_cast<float>(*f);
        if (std::isnan(w.f_min) || ff < w.f_min) w.f_min = ff;
        if (std::isnan(w.f_max) || ff > w.f_max) w.f_max = ff;
        w.f_last = ff;
      }
    }
  }
  struct Case {
    std::size_t tier;
    std::int64_t step;
  } const cases[] = {{minutes, 300}, {minutes, 600}, {ten_minutes, 600}, {ten_minutes, 3600}, {minutes, 3600}};
  for (const auto& c : cases) {
    SCOPED_TRACE("tier " + std::to_string(c.tier) + " step " + std::to_string(c.step));
    const auto got = all(h, c.tier, c.step);
    ASSERT_EQ(got.size(), want[c.step].size());
    std::size_t i = 0;
    for (const auto& [start, w] : want[c.step])
      expect_bucket(got[i++], start, 2, w.count, {w.t_min, w.t_max, w.t_last, w.f_min, w.f_max, w.f_last});
  }
}

// 14 days of 10-minute buckets, a day of minutes: what is older than the
// span before the newest bucket is gone, and readings that old are left
// out (counted when no tier takes them).
TEST(CoarseHistory, KeepsFourteenDays) {
  CoarseHistory h;
  const std::int64_t day = 86400;
  for (std::int64_t t = 0; t <= 15 * day; t += 600) h.add((t0 + t) * s, 1, 1.0, 2.0);
  const std::int64_t newest = t0 + 15 * day;
  EXPECT_EQ(h.newest(ten_minutes), newest);
  EXPECT_EQ(h.oldest(ten_minutes), newest - 14 * day + 600);
  EXPECT_EQ(h.oldest(minutes), newest - day + 60);
  EXPECT_EQ(all(h, ten_minutes, 600).size(), std::size_t{14 * 24 * 6});
  EXPECT_EQ(all(h, minutes, 60).size(), std::size_t{24 * 6});
  EXPECT_EQ(all(h, ten_minutes, 600).front().start, newest - 14 * day + 600);

  EXPECT_FALSE(h.add((newest - 14 * day) * s, 1, 1.0, 2.0)) << "just past the span";
  EXPECT_EQ(h.too_old(), 1u);
  EXPECT_TRUE(h.add((newest - 2 * day) * s, 1, 1.0, 2.0)) << "in the 10-minute tier only";
  EXPECT_EQ(h.too_old(), 1u);
  EXPECT_EQ(h.oldest(minutes), newest - day + 60);
  EXPECT_EQ(CoarseHistory::memory_bytes(), (24u * 60 + 14 * 24 * 6) * (8 + 12 * 28));
}

TEST(CoarseHistory, ChannelsOutsideOneToTwelveIgnoredAndCounted) {
  CoarseHistory h;
  for (const std::optional<int> ch :
       {std::optional(0), std::optional(13), std::optional(-1), std::optional<int>()})
    EXPECT_FALSE(h.add(t0 * s, ch, 1.0, 1.0));
  EXPECT_TRUE(h.add(t0 * s, 12, 1.0, 1.0));
  EXPECT_TRUE(h.add(t0 * s, 1, 1.0, 1.0));
  EXPECT_EQ(h.ignored(), 4u);
  const auto b = all(h, minutes, 60);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].channel, 1);
  EXPECT_EQ(b[1].channel, 12);
}

// The read-back fills a bucket the live run has begun: an older reading
// added later changes the lowest and highest, never the last.
TEST(CoarseHistory, LastIsTheNewestReadingWhateverTheOrder) {
  CoarseHistory h;
  h.add(t0 * s + 40 * s, 4, 10.0, 100.0);
  h.add(t0 * s + 10 * s, 4, 5.0, 50.0);
  h.add(t0 * s + 50 * s, 4, 12.0, std::nullopt);
  const auto b = all(h, minutes, 60);
  ASSERT_EQ(b.size(), 1u);
  expect_bucket(b[0], t0, 4, 3, {5.0f, 12.0f, 12.0f, 50.0f, 100.0f, 100.0f});
}

// A collect that stops at MAX goes on where it stopped, never splitting one
// start's channels; and nothing is walked outside what is held.
TEST(CoarseHistory, CollectInPieces) {
  CoarseHistory h;
  for (int m = 0; m < 10; ++m)
    for (int ch = 1; ch <= 12; ++ch) h.add((t0 + 60 * m) * s, ch, ch, m);
  std::vector<CoarseBucket> out;
  const std::int64_t next = h.collect(minutes, 60, 0, INT64_MAX / 4, 30, out);
  EXPECT_EQ(out.size(), 24u);
  EXPECT_EQ(next, t0 + 120);
  EXPECT_EQ(all(h, minutes, 60, t0 + 120, t0 + 240).size(), 24u);
  EXPECT_TRUE(all(h, minutes, 60, t0 + 600, t0 + 6000).empty());
}

// A float keeps every field of the data line with at most 7 significant
// digits: its shortest text is the field's own. Checked where a float's
// step is widest against the decimals' (the top of each decade), in every
// place of the point an 8-character field allows, and every 6-character
// temperature with 5 digits.
TEST(CoarseHistory, FloatsKeepTheDataLinesDigits) {
  auto round_trips = [](const std::string& text) {
    float f = 0;
    std::from_chars(text.data(), text.data() + text.size(), f);
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    char back[32];
    const auto end = std::to_chars(back, back + sizeof back, f).ptr;
    double again = 0;
    std::from_chars(back, end, again);
    return again == d;
  };
  std::size_t checked = 0;
  for (int point = 0; point <= 7; ++point)
    for (std::int64_t m = 8'000'000; m <= 9'999'999; m += 7) {
      std::string digits = std::to_string(m);
      const std::string text = point == 7 ? digits : digits.insert(static_cast<std::size_t>(point), ".");
      ASSERT_TRUE(round_trips(text)) << text;
      ++checked;
    }
  for (int point = 0; point <= 5; ++point)
    for (std::int64_t m = 10'000; m <= 99'999; ++m) {
      std::string digits = std::to_string(m);
      const std::string text = point == 5 ? digits : digits.insert(static_cast<std::size_t>(point), ".");
      ASSERT_TRUE(round_trips(text)) << text;
      ++checked;
    }
  EXPECT_GT(checked, 2'500'000u);
  EXPECT_FALSE(round_trips("99999999")) << "8 digits: beyond what a float keeps";
}

}  // namespace
