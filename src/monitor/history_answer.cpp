/*
 * Turns a history query into a plan and streams the answer as JSON or CSV. answer_history folds
 * the ring's new readings into the store, asks for the oldest bucket kept, lets plan_history
 * choose tier and step, and hands a PieceBody to libmicrohttpd, which pulls text from it as the
 * client takes it. A step of 0 in the plan selects the ring's single readings; another value
 * selects buckets from the store. The store's mutex is taken per batch and per piece, not for a
 * whole answer, so a slow client does not hold up the other thread.
 */
#include "history_answer.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "exposition.h"
#include "http_parts.h"
#include "json.h"
#include "server.h"

namespace monitor {

using namespace detail;

namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;
constexpr std::size_t fine_tier = 0;
constexpr std::size_t coarsest_tier = readings::coarse_tiers.size() - 1;

// C++ division truncates toward zero, which would round times before 1970 up instead of down. With
// a = -1 and b = 10, q is 0 and the remainder -1; the signs differ, so the result is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// DIGITS exactly, as a number.
std::optional<std::int64_t> digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return std::nullopt;
  std::int64_t v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Seconds as nanoseconds, for the times the nanosecond clock holds (some
// 292 years either side of 1970) with a coarse history's span to spare, so
// that no window's arithmetic overflows; nullopt for the rest.
std::optional<std::int64_t> in_ns(std::int64_t s, std::int64_t ns) {
  // The span is taken off because plan_history subtracts it from "to" when "from" is not given;
  // the further second leaves room for the fraction in ns, which is below one second.
  constexpr std::int64_t most_s = INT64_MAX / ns_per_s - readings::coarse_span_s - 1;
  if (s > most_s || s < -most_s) return std::nullopt;
  return s * ns_per_s + ns;
}

std::optional<std::int64_t> iso_time(std::string_view s) {
  // 2027-01-03T08:00:00[.000][Z]
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  const auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2), hour = digits(s, 11, 2),
             minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 || *day < 1 ||
      *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  // What may follow the seconds: a point with exactly three digits, then a Z, then nothing. ".25Z"
  // is refused, since the third character read as a digit is the Z.
  std::size_t at = 19;
  std::int64_t ms = 0;
  if (at < s.size() && s[at] == '.') {
    const auto frac = digits(s, at + 1, 3);
    if (!frac) return std::nullopt;
    ms = *frac;
    at += 4;
  }
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) ++at;
  if (at != s.size()) return std::nullopt;
  tm parts{};
  parts.tm_year = static_cast<int>(*year - 1900);
  parts.tm_mon = static_cast<int>(*month - 1);
  parts.tm_mday = static_cast<int>(*day);
  parts.tm_hour = static_cast<int>(*hour);
  parts.tm_min = static_cast<int>(*minute);
  parts.tm_sec = static_cast<int>(*second);
  // timegm reads the fields as UTC and writes them back normalised. 31 February 2027 comes back as
  // 3 March, so the day no longer matches the one asked for.
  const time_t t = timegm(&parts);
  if (parts.tm_mday != *day) return std::nullopt;  // 31 February
  return in_ns(static_cast<std::int64_t>(t), ms * 1'000'000);
}

std::optional<std::int64_t> unix_time(std::string_view s) {
  const std::size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  // Eleven digits cannot overflow in digits(); whether the value also fits as nanoseconds is left
  // to in_ns. A sign is not a digit, so a time before 1970 has to be given in the ISO form.
  if (whole.empty() || whole.size() > 11) return std::nullopt;
  const auto secs = digits(whole, 0, whole.size());
  if (!secs) return std::nullopt;
  std::int64_t ns = 0;
  if (dot != std::string_view::npos) {
    const std::string_view frac = s.substr(dot + 1);
    if (frac.empty() || frac.size() > 9 || !digits(frac, 0, frac.size())) return std::nullopt;
    // Each digit is worth a tenth of the one before: ".25" adds 2 * 100,000,000 and 5 *
    // 10,000,000, giving 250,000,000 ns. Integer steps keep this exact, where a double would
    // round.
    std::int64_t scale = ns_per_s;
    for (char c : frac) {
      scale /= 10;
      ns += (c - '0') * scale;
    }
  }
  return in_ns(*secs, ns);
}

// A positive number of seconds, whole or with a fraction.
std::optional<double> seconds_value(std::string_view s) {
  // The fixed format has no exponent, so "1e3" stops at the e and fails the test for the end of
  // the text. Writing !(v > 0) also turns away NaN, and the upper limit turns away infinity and
  // keeps later rounding to an integer in range.
  double v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || !(v > 0) || v > 1e9) return std::nullopt;
  return v;
}

// JSON has no notation for NaN or infinity, hence null. to_chars writes the shortest text that
// reads back as the same float, whatever the locale.
void append_float(std::string& out, float v) {
  if (std::isnan(v) || std::isinf(v)) {
    out += "null";
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A value that is not finite leaves its field empty; the caller still writes the comma, so the
// columns stay in place.
void append_csv_float(std::string& out, float v) {
  if (std::isnan(v) || std::isinf(v)) return;
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Bucket starts are whole seconds, so the milliseconds are a constant .000. iso_time reads this
// form back.
void append_iso(std::string& out, std::int64_t unix_s) {
  const auto t = static_cast<time_t>(unix_s);
  tm parts{};
  gmtime_r(&t, &parts);
  char buf[40];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &parts);
  out.append(buf, n);
}

// nullopt means the argument is absent; an empty view means it is there without a value, which the
// parsers then refuse. The view points into the connection's memory and must not be kept beyond
// the request.
std::optional<std::string_view> argument(MHD_Connection* c, const char* name) {
  const char* v = nullptr;
  std::size_t size = 0;
  if (MHD_lookup_connection_value_n(c, MHD_GET_ARGUMENT_KIND, name, std::strlen(name), &v, &size) != MHD_YES)
    return std::nullopt;
  return v ? std::string_view(v, size) : std::string_view();
}

// A body written piece by piece: MORE fills the next piece and says whether
// more are to come, or that the answer is cut short.
enum class Piece { more, last, cut };
// The body lives on the heap because the library calls read() long after answer_history has
// returned. The response owns it and releases it through free().
struct PieceBody {
  std::function<Piece(std::string&)> more;
  std::string out;
  std::size_t sent = 0;
  bool done = false;
  bool broken = false;

  static ssize_t read(void* cls, std::uint64_t, char* buf, std::size_t max) {
    auto& b = *static_cast<PieceBody*>(cls);
    // Loops until there is text to hand over, since returning 0 does not mean the end to
    // libmicrohttpd. A piece may be empty, and the text of the last piece is sent before done is
    // acted on.
    while (b.sent == b.out.size()) {
      if (b.done) return b.broken ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
      b.out.clear();
      b.sent = 0;
      const Piece p = b.more(b.out);
      b.done = p != Piece::more;
      b.broken = p == Piece::cut;
      // The text of a cut piece is dropped, so the next turn of the loop reports an error. The
      // client then sees a broken transfer instead of an answer that looks complete.
      if (b.broken) b.out.clear();
    }
    const std::size_t n = std::min(max, b.out.size() - b.sent);
    std::memcpy(buf, b.out.data() + b.sent, n);
    b.sent += n;
    return static_cast<ssize_t>(n);
  }
  static void free(void* cls) { delete static_cast<PieceBody*>(cls); }
};

// BODY is given away here even when no response can be made: streamed() frees it on its failure
// paths. The caller must not touch it afterwards.
MHD_Result stream(MHD_Connection* c, PieceBody* body, const char* type) {
  return queue(c, 200, streamed(&PieceBody::read, body, &PieceBody::free, type));
}

}  // namespace

// Takes the ring's readings in batches after the sequence number in "folded", and locks the mutex
// anew for each batch so the read-back gets its turn. The oldest bucket is read in the final,
// empty pass too, so a change made by the read-back is noticed even when the ring has nothing new.
// The caller must not hold the mutex.
void CoarseStore::fold(const readings::History& ring) {
  std::optional<std::int64_t> since;
  for (;;) {
    const auto rs = ring.since(folded, 4096);
    std::lock_guard guard(mutex);
    for (const auto& r : rs) history.add(r.unix_ns, r.channel, r.temperature_K, r.frequency_Hz);
    if (!rs.empty()) folded = rs.back().seq;
    since = history.oldest(coarsest_tier);
    if (rs.empty()) break;
  }
  // The read-back adds older buckets too: the note follows either.
  if (since != noted_since) {
    noted_since = since;
    readings::note_history_since(since);
  }
}

HistoryQuery history_query(MHD_Connection* c) {
  return {argument(c, "from"), argument(c, "to"), argument(c, "step"), argument(c, "format")};
}

// A dash at index 4 marks the ISO form. A bare date such as "2027-01-03" is too short for it, goes
// to unix_time and is refused there because of its dashes.
std::optional<std::int64_t> history_time(std::string_view text) {
  if (text.size() >= 19 && text[4] == '-') return iso_time(text);
  return unix_time(text);
}

// Works on its arguments alone, with the clock passed in, so it needs no lock. A returned string
// is the text of the 400 answer.
std::variant<HistoryPlan, std::string> plan_history(const HistoryQuery& q, std::int64_t now_ns,
                                                    std::optional<std::int64_t> oldest_s) {
  HistoryPlan p;
  if (q.format) {
    if (*q.format == "csv")
      p.csv = true;
    else if (*q.format != "json")
      return std::string("format: expected csv or json\n");
  }
  p.to_ns = now_ns;
  if (q.to) {
    const auto t = history_time(*q.to);
    if (!t) return std::string("to: expected an ISO time or Unix seconds\n");
    p.to_ns = *t;
  }
  // Without "from" the window reaches one full span back from "to", not from now.
  p.from_ns = p.to_ns - readings::coarse_span_s * ns_per_s;
  if (q.from) {
    const auto t = history_time(*q.from);
    if (!t) return std::string("from: expected an ISO time or Unix seconds\n");
    p.from_ns = *t;
  }
  if (p.from_ns > p.to_ns) return std::string("from is after to\n");
  std::optional<double> step;
  if (q.step) {
    step = seconds_value(*q.step);
    if (!step) return std::string("step: expected seconds, a number above 0\n");
  }
  // Single readings need a start that the ring's hour still covers and a step finer than the
  // finest bucket, or none: step=30 qualifies, step=60 does not. CSV rows are buckets, so CSV
  // skips this branch.
  const std::int64_t finest = readings::coarse_tiers[fine_tier].width_s;
  if (!p.csv && p.from_ns >= now_ns - std::int64_t{limits::history_max_s} * ns_per_s &&
      (!step || *step < static_cast<double>(finest))) {
    p.step_s = 0;
    return p;
  }
  // The tiers whose span reaches back to the window's start; the coarsest
  // one always serves.
  std::size_t first_tier = coarsest_tier;
  // The finest tier that reaches far enough wins: with spans as in the header, a start 30 hours
  // back passes over the 60 s tier and takes the 600 s one.
  for (std::size_t i = 0; i < readings::coarse_tiers.size(); ++i)
    if (p.from_ns >= now_ns - readings::coarse_tiers[i].span_s() * ns_per_s) {
      first_tier = i;
      break;
    }
  const std::int64_t from_s = floor_div(p.from_ns, ns_per_s);
  // The end is exclusive; adding 1 keeps the second that contains "to" inside the window.
  const std::int64_t to_s = floor_div(p.to_ns, ns_per_s) + 1;
  // Time before the oldest bucket holds nothing and does not count against the limit. With no
  // bucket at all the window counts as empty.
  const std::int64_t kept_from = oldest_s ? std::max(from_s, *oldest_s) : to_s;
  // Number of bucket starts, rounded up: 3601 s at 60 s gives (3601 + 59) / 60 = 61. The clamp to
  // 0 covers a window that ends before the oldest bucket.
  auto starts = [&](std::int64_t s) { return std::max<std::int64_t>(0, (to_s - kept_from + s - 1) / s); };
  if (step) {
    const auto whole = static_cast<std::int64_t>(std::llround(*step));
    bool exact = false;
    // Finer tiers are tried first, so a step of 1800 in a recent window combines thirty 60 s
    // buckets and not three of 600 s.
    for (std::size_t i = first_tier; i < readings::coarse_tiers.size() && !exact; ++i) {
      const std::int64_t w = readings::coarse_tiers[i].width_s;
      if (std::fabs(*step - static_cast<double>(whole)) < 1e-9 && whole % w == 0) {
        p.tier = i;
        p.step_s = whole;
        exact = true;
      }
    }
    // No width divides the step, so the nearest one is used. A step of 100 is 40 away from 60 and
    // 500 away from 600, giving 60. The strict comparison keeps the finer width on a tie, as for
    // 330.
    if (!exact) {
      double best = 0;
      for (std::size_t i = first_tier; i < readings::coarse_tiers.size(); ++i) {
        const auto w = static_cast<double>(readings::coarse_tiers[i].width_s);
        if (i == first_tier || std::fabs(w - *step) < best) {
          best = std::fabs(w - *step);
          p.tier = i;
          p.step_s = readings::coarse_tiers[i].width_s;
        }
      }
    }
    if (starts(p.step_s) > limits::history_buckets) {
      const std::int64_t w = readings::coarse_tiers[p.tier].width_s;
      // The smallest step within the limit, rounded up to a multiple of the width when printed.
      // For 2,592,000 s at width 600 there would be 4320 starts; the quotient by 4096 rounds up to
      // 633, so the text suggests 1200.
      const std::int64_t least = (to_s - kept_from + limits::history_buckets - 1) / limits::history_buckets;
      return "step: more than " + std::to_string(limits::history_buckets) +
             " buckets a channel in the window; give a step of at least " +
             std::to_string((least + w - 1) / w * w) + " s\n";
    }
    return p;
  }
  for (std::size_t i = first_tier; i < readings::coarse_tiers.size(); ++i)
    if (starts(readings::coarse_tiers[i].width_s) <= limits::history_buckets) {
      p.tier = i;
      p.step_s = readings::coarse_tiers[i].width_s;
      return p;
    }
  // The client named no step, so the window is served more coarsely instead of refused, by the
  // same arithmetic: 1200 s steps for the 2,592,000 s above.
  p.tier = coarsest_tier;
  const std::int64_t w = readings::coarse_tiers[coarsest_tier].width_s;
  const std::int64_t least = (to_s - kept_from + limits::history_buckets - 1) / limits::history_buckets;
  p.step_s = (least + w - 1) / w * w;
  return p;
}

// Clients read the values by position, so their order is part of the interface. It matches the CSV
// columns, apart from the label.
void bucket_json(std::string& out, const readings::CoarseBucket& b) {
  out += '[';
  out += std::to_string(b.start);
  out += ',';
  out += std::to_string(b.channel);
  out += ',';
  out += std::to_string(b.count);
  for (const float v : {b.t_min, b.t_max, b.t_last, b.f_min, b.f_max, b.f_last}) {
    out += ',';
    append_float(out, v);
  }
  out += ']';
}

// The order of the fields must stay that of history_csv_header. A label with a comma, quote or
// line break is quoted and its quotes doubled: a"b becomes "a""b".
void bucket_csv(std::string& out, const readings::CoarseBucket& b, std::string_view label) {
  append_iso(out, b.start);
  out += ',';
  out += std::to_string(b.channel);
  out += ',';
  if (label.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += label;
  } else {
    out += '"';
    for (const char ch : label) {
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  out += ',';
  out += std::to_string(b.count);
  for (const float v : {b.t_min, b.t_max, b.t_last, b.f_min, b.f_max, b.f_last}) {
    out += ',';
    append_csv_float(out, v);
  }
  out += '\n';
}

MHD_Result answer_history(MHD_Connection* c, const HistoryQuery& q, const readings::History& ring,
                          CoarseStore& store, const readings::State& known) {
  const std::int64_t now_ns = readings::unix_now_ns();
  // Comes before the oldest bucket is read, because folding may add the first one. It locks the
  // store's mutex itself, so it cannot move inside the block below.
  store.fold(ring);
  readings::HistoryNote note = known.history;
  {
    std::lock_guard guard(store.mutex);
    note.since_s = store.history.oldest(coarsest_tier);
  }
  const auto planned = plan_history(q, now_ns, note.since_s);
  if (const auto* why = std::get_if<std::string>(&planned)) return refuse(c, 400, *why);
  const HistoryPlan plan = std::get<HistoryPlan>(planned);
  const readings::Setup* setup = known.setup ? &*known.setup : nullptr;

  auto* body = new PieceBody;
  std::string head;
  if (!plan.csv) {
    // For buckets the reported start is rounded down to a whole step: second 1000 with a step of
    // 600 is reported as 600. For single readings it stays exact to the nanosecond.
    const std::int64_t from =
        plan.step_s ? floor_div(floor_div(plan.from_ns, ns_per_s), plan.step_s) * plan.step_s : plan.from_ns;
    head = "{\"from\":" + seconds_text(plan.step_s ? from * ns_per_s : from) +
           ",\"to\":" + seconds_text(plan.to_ns) + ",\"step\":" + std::to_string(plan.step_s) + ",\"labels\":";
    labels_json(head, setup);
    head += ",\"history\":";
    history_note_json(head, note);
    head += plan.step_s ? ",\"buckets\":[" : ",\"readings\":[";
  } else {
    head = std::string(history_csv_header) + "\n";
  }

  if (plan.step_s == 0) {
    // The fine ring's readings of the window, as ?seconds= sends them.
    const std::uint64_t end = ring.newest_seq();
    // "end" is fixed now, so readings that arrive during the answer do not prolong it. Limiting
    // the cursor to it keeps the unsigned end - cursor below from wrapping.
    std::uint64_t cursor = std::min(ring.seq_before(now_ns - plan.from_ns, readings::elapsed_now_ns()), end);
    // The ring is captured by reference and has to outlive the response. Stage 0 sends the head, 1
    // the readings, 2 the tail.
    body->more = [&ring, head = std::move(head), cursor, end, plan, stage = 0,
                  first = true](std::string& out) mutable {
      if (stage == 0) {
        out = std::move(head);
        stage = 1;
        return Piece::more;
      }
      // Repeats when a batch lies wholly before the window and has produced no text.
      while (stage == 1) {
        const auto rs = ring.since(cursor, std::min<std::uint64_t>(limits::history_piece, end - cursor));
        // Sequence numbers run without gaps: if the cursor is 100 and the next reading 140, then
        // 101 to 139 are lost, and the answer breaks off instead of hiding the hole.
        if (!rs.empty() && rs.front().seq != cursor + 1) return Piece::cut;  // written over meanwhile
        for (const auto& r : rs) {
          cursor = r.seq;
          if (r.unix_ns < plan.from_ns) continue;
          if (r.unix_ns > plan.to_ns) {
            // Moving the cursor to the end makes the test after the loop finish this stage.
            cursor = end;
            break;
          }
          history_reading(out, r, first);
          first = false;
        }
        if (rs.empty() || cursor >= end) stage = 2;
        if (!out.empty()) return Piece::more;
      }
      out = history_tail();
      return Piece::last;
    };
    return stream(c, body, "application/json");
  }

  // Converted once and moved into the body, which runs after this call and so does not rely on
  // KNOWN. Without a setup record the labels stay empty.
  std::vector<std::string> labels(readings::channel_count);
  if (setup)
    for (int ch = 1; ch <= readings::channel_count; ++ch)
      labels[static_cast<std::size_t>(ch - 1)] = instrument_text(readings::label_of(*setup, ch));
  const std::int64_t to_s = floor_div(plan.to_ns, ns_per_s) + 1;
  body->more = [&store, head = std::move(head), labels = std::move(labels), plan, to_s,
                cursor = floor_div(plan.from_ns, ns_per_s), stage = 0, first = true,
                buckets = std::vector<readings::CoarseBucket>()](std::string& out) mutable {
    if (stage == 0) {
      out = std::move(head);
      stage = 1;
      return Piece::more;
    }
    if (stage == 1) {
      buckets.clear();
      {
        // Held just while buckets are copied out; turning them into text happens after the
        // release.
        std::lock_guard guard(store.mutex);
        cursor =
            store.history.collect(plan.tier, plan.step_s, cursor, to_s, limits::history_bucket_piece, buckets);
      }
      for (const auto& b : buckets) {
        if (plan.csv) {
          bucket_csv(out, b, labels[static_cast<std::size_t>(b.channel - 1)]);
        } else {
          if (!first) out += ',';
          bucket_json(out, b);
        }
        first = false;
      }
      if (cursor >= to_s) stage = 2;
      if (!out.empty()) return Piece::more;
    }
    // CSV needs no closing text: "out" stays empty, and PieceBody::read goes straight to the end
    // of the stream.
    if (!plan.csv) out = "]}";
    return Piece::last;
  };
  return stream(c, body, plan.csv ? "text/csv; charset=utf-8" : "application/json");
}

}  // namespace monitor
