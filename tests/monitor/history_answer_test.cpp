#include "history_answer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using monitor::HistoryPlan;
using monitor::HistoryQuery;

constexpr std::int64_t s = 1'000'000'000;
constexpr std::int64_t now_s = 1'799'000'000;  // 2027-01-03T18:13:20Z
constexpr std::int64_t day = 86400;

TEST(HistoryAnswer, Times) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ns;
  } const cases[] = {
      {"2027-01-03T08:00:00.000Z", 1'798'963'200 * s},
      {"2027-01-03T08:00:00Z", 1'798'963'200 * s},
      {"2027-01-03T08:00:00.250", 1'798'963'200 * s + 250'000'000},
      {"1798963200", 1'798'963'200 * s},
      {"1798963200.5", 1'798'963'200 * s + 500'000'000},
      {"0", 0},
      {"2027-02-30T08:00:00Z", std::nullopt},
      {"2027-01-03 08:00:00Z", std::nullopt},
      {"2027-01-03T08:00:00.2Z", std::nullopt},
      {"2027-01-03T24:00:00Z", std::nullopt},
      {"2027-01-03T08:00:00ZZ", std::nullopt},
      {"-5", std::nullopt},
      {"1e9", std::nullopt},
      {"12.", std::nullopt},
      {"", std::nullopt},
      {"now", std::nullopt},
      // Times whose nanoseconds overflowed (a fuzz finding): refused, with
      // a coarse history's span to spare at the edge.
      {"2200-01-01T00:00:00Z", 7'258'118'400 * s},
      {"9222162435", 9'222'162'435 * s},
      {"9222162436", std::nullopt},
      {"99999999999", std::nullopt},
      {"9999-12-31T23:59:59.999Z", std::nullopt},
      {"0000-01-01T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(monitor::history_time(c.text), c.ns) << c.text;
  monitor::HistoryQuery far;
  far.to = "99999999999";
  const auto refused = monitor::plan_history(far, now_s * s, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "to: expected an ISO time or Unix seconds\n");
}

// Which width serves a window, the step the answer has, and the 400s.
TEST(HistoryAnswer, Plans) {
  const std::string n = std::to_string(now_s);
  const std::string hour_ago = std::to_string(now_s - 1800), days_ago = std::to_string(now_s - 3 * day),
                    hours_ago = std::to_string(now_s - 6 * 3600), next_year = std::to_string(now_s + 365 * day);
  struct Case {
    HistoryQuery q;
    std::int64_t step;  // -1: refused
    std::size_t tier;
    const char* reason;
  } const cases[] = {
      {{}, 600, 1, ""},                                      // 14 days back: 10-minute buckets
      {{hours_ago, {}, {}, {}}, 60, 0, ""},                  // within the day: minutes
      {{hours_ago, {}, "300", {}}, 300, 0, ""},              // a multiple of a minute: exact
      {{hours_ago, {}, "3600", {}}, 3600, 0, ""},            // the finest width that divides it
      {{days_ago, {}, "3600", {}}, 3600, 1, ""},             // past the day: of 10 minutes
      {{days_ago, {}, "60", {}}, 600, 1, ""},                // the coarsest the window needs
      {{hours_ago, {}, "90", {}}, 60, 0, ""},                // no multiple: the nearest width
      {{hours_ago, {}, "500", {}}, 600, 1, ""},              //
      {{hour_ago, {}, {}, {}}, 0, 0, ""},                    // within the ring: its readings
      {{hour_ago, {}, "10", {}}, 0, 0, ""},                  //
      {{hour_ago, {}, "60", {}}, 60, 0, ""},                 // a kept width asked for
      {{hour_ago, {}, {}, "csv"}, 60, 0, ""},                // CSV is buckets
      {{n, hour_ago, {}, {}}, -1, 0, "from is after to\n"},  //
      {{"yesterday", {}, {}, {}}, -1, 0, "from: expected an ISO time or Unix seconds\n"},
      {{{}, "x", {}, {}}, -1, 0, "to: expected an ISO time or Unix seconds\n"},
      {{{}, {}, "0", {}}, -1, 0, "step: expected seconds, a number above 0\n"},
      {{{}, {}, "-60", {}}, -1, 0, "step: expected seconds, a number above 0\n"},
      {{{}, {}, "", {}}, -1, 0, "step: expected seconds, a number above 0\n"},
      {{{}, {}, {}, "xml"}, -1, 0, "format: expected csv or json\n"},
      // A window reaching a year into the future at 10 minutes: past the
      // bucket bound, refused with a step; without a step, a coarser one.
      {{"0", next_year, "600", {}},
       -1,
       0,
       "step: more than 4096 buckets a channel in the window; give a step of at least 8400 s\n"},
      {{"0", next_year, {}, {}}, 8400, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.q.from.value_or("-")) + " " + std::string(c.q.to.value_or("-")) + " step " +
                 std::string(c.q.step.value_or("-")));
    const auto p = monitor::plan_history(c.q, now_s * s, now_s - 14 * day + 600);
    if (c.step < 0) {
      ASSERT_TRUE(std::holds_alternative<std::string>(p));
      EXPECT_EQ(std::get<std::string>(p), c.reason);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<HistoryPlan>(p)) << std::get<std::string>(p);
    const auto& plan = std::get<HistoryPlan>(p);
    EXPECT_EQ(plan.step_s, c.step);
    if (c.step) {
      EXPECT_EQ(plan.tier, c.tier);
    }
  }
}

TEST(HistoryAnswer, BucketTexts) {
  const float none = std::numeric_limits<float>::quiet_NaN();
  const readings::CoarseBucket b{1'798'963'200, 3, 42, 4.17f, 4.19f, 4.18f, none, none, none};
  std::string json;
  monitor::bucket_json(json, b);
  EXPECT_EQ(json, "[1798963200,3,42,4.17,4.19,4.18,null,null,null]");
  std::string csv;
  monitor::bucket_csv(csv, b, "COLD,\"A\"");
  EXPECT_EQ(csv, "2027-01-03T08:00:00.000Z,3,\"COLD,\"\"A\"\"\",42,4.17,4.19,4.18,,,\n");
  const readings::CoarseBucket f{0, 12, 1, 0, 1e-5f, 999999.9f, 4999.875f, 16777216, 0.1234567f};
  json.clear();
  monitor::bucket_json(json, f);
  EXPECT_EQ(json, "[0,12,1,0,1e-05,999999.9,4999.875,16777216,0.1234567]");
}

}  // namespace
