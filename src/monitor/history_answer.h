// history_answer: /api/history?from=T&to=T&step=S[&format=csv], the whole
// run from the coarse history (or the last hour from the fine ring), sent
// in pieces as the client takes them.
//
//   CoarseStore            the coarse history and the mutex between the
//                          HTTP thread and the read-back (record_readback.h),
//                          the only two that touch it; fold(ring) takes the
//                          ring's new readings into it (the HTTP thread, at
//                          its duties and before an answer: the ring holds
//                          an hour, so nothing is missed between two folds)
//   history_time(text)     T: the record's ISO form, "2027-01-03T08:00:00.000Z"
//                          (milliseconds and the Z optional), or Unix
//                          seconds, fractions allowed; nullopt otherwise,
//                          and for a time past some 292 years either side
//                          of 1970 (the nanoseconds would overflow)
//   plan_history(q, now_ns, oldest_s)
//                          the window and the width to serve it at, or the
//                          reason for a 400; OLDEST_S is the oldest bucket
//                          kept by the coarsest tier (nullopt: none)
//   answer_history(c, ...) the answer queued on C, streamed
//
// Widths: 60 s for a window that starts within the last 24 hours, else
// 600 s. A STEP that is a multiple of a width the window can use is served
// exactly (whole buckets combined); another one is served at the nearest
// such width. Without STEP: the finest width whose buckets in the window
// (from the oldest one kept) stay within limits::history_buckets per
// channel, or the coarsest width's smallest multiple that does. A window
// that starts within the last hour, without STEP or with one below 60 s, is
// the fine ring's readings ("step":0), as ?seconds= gives them.
#pragma once

#include <microhttpd.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "coarse_history.h"
#include "history.h"
#include "readings.h"

namespace monitor {

namespace limits {
// Bucket starts per channel in one answer (12 channels: at most 49,152
// buckets), and the buckets written per piece.
inline constexpr std::int64_t history_buckets = 4096;
inline constexpr std::size_t history_bucket_piece = 384;
}  // namespace limits

struct CoarseStore {
  std::mutex mutex;
  readings::CoarseHistory history;
  std::uint64_t folded = 0;                 // the ring's last reading folded in (HTTP thread)
  std::optional<std::int64_t> noted_since;  // as the readings hub has it (HTTP thread)

  void fold(const readings::History& ring);
};

std::optional<std::int64_t> history_time(std::string_view text);  // Unix ns

struct HistoryQuery {
  std::optional<std::string_view> from, to, step, format;
  bool any() const { return from || to || step || format; }
};

struct HistoryPlan {
  std::int64_t from_ns = 0, to_ns = 0;
  std::int64_t step_s = 0;  // 0: the fine readings
  std::size_t tier = 0;
  bool csv = false;
};

std::variant<HistoryPlan, std::string> plan_history(const HistoryQuery& q, std::int64_t now_ns,
                                                    std::optional<std::int64_t> oldest_s);

// Text of the parts, for the tests: a bucket as a JSON array and as a CSV row.
void bucket_json(std::string& out, const readings::CoarseBucket& b);
void bucket_csv(std::string& out, const readings::CoarseBucket& b, std::string_view label);
inline constexpr const char* history_csv_header =
    "start,channel,label,count,temperature_min_K,temperature_max_K,temperature_last_K,frequency_min_Hz,"
    "frequency_max_Hz,frequency_last_Hz";

// The query's arguments as C's request gives them.
HistoryQuery history_query(MHD_Connection* c);
MHD_Result answer_history(MHD_Connection* c, const HistoryQuery& q, const readings::History& ring,
                          CoarseStore& store, const readings::State& known);

}  // namespace monitor
