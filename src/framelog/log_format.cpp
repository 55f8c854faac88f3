/*
 * Turns log entries into lines of text and back, and judges a frame by the check digits at its
 * end. Writing goes through append_entry, which lays out one line and quotes raw bytes so that
 * they cannot break it. Reading goes the other way: read_log cuts the text into lines, and
 * parse_line walks each with a Scanner in the order append_entry wrote the words. Both directions
 * share the name tables and the quoting rules, so a change on one side needs its match on the
 * other.
 */
#include "log_format.h"

#include <time.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "crc.h"
#include "hex.h"
#include "sertext.h"
#include "time_text.h"

namespace framelog {

namespace {

// These three tables are indexed by the enum's value when writing, and named() casts the index
// back when reading. Their order must follow the enumerators, and a new enumerator needs its word
// here, or append_entry reads past the end.
constexpr const char* kind_names[] = {"host", "instr", "phase", "dropped", "left", "start"};
constexpr const char* end_names[] = {"cr", "lf", "crlf", "joined", "none"};
constexpr const char* verdict_names[] = {"good", "bad-check", "too-short", "cut", "skipped"};

template <typename E, std::size_t N>
std::optional<E> named(std::string_view word, const char* const (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (word == names[i]) return static_cast<E>(i);
  return std::nullopt;
}

void append_number(std::string& out, std::uint64_t n) {
  char buf[24];
  // The largest 64-bit number has 20 digits, so the buffer always suffices and the error code
  // needs no look.
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// The words of one line: plain words end at a blank, a quoted one at its
// closing quote (unescaped into BYTES).
class Scanner {
 public:
  explicit Scanner(std::string_view line) : s_(line) {}

  bool done() const { return i_ >= s_.size(); }

  std::optional<std::string_view> word() {
    // An empty word is refused: in "a  b" the first call steps over one blank, and the next finds
    // the second blank and fails.
    if (done() || s_[i_] == ' ' || s_[i_] == '"') return std::nullopt;
    const std::size_t from = i_;
    while (i_ < s_.size() && s_[i_] != ' ') ++i_;
    const std::string_view w = s_.substr(from, i_ - from);
    return separator() ? std::optional(w) : std::nullopt;
  }

  // Undoes append_quoted. On failure BYTES may hold the part read so far and the position has
  // moved, so the caller gives up the line.
  bool quoted(std::string& bytes) {
    if (done() || s_[i_] != '"') return false;
    ++i_;
    bytes.clear();
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return separator();
      if (c != '\\') {
        // append_quoted escapes such bytes, so a raw one is not the writer's and the line is
        // refused.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
        bytes.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      if (e == '"' || e == '\\') {
        bytes.push_back(e);
      } else if (e == 'x' && i_ + 2 <= s_.size()) {
        // The position is already past the x, and both digits are known to exist. For \x0D, hi is
        // 0 and lo is 13, which gives byte 13.
        const int hi = hex(s_[i_]), lo = hex(s_[i_ + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<char>(hi << 4 | lo));
        i_ += 2;
      } else {
        return false;
      }
    }
    return false;  // no closing quote
  }

 private:
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Upper case only, as append_quoted writes them; a lower-case digit makes the escape invalid.
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // One blank between words; none after the last.
  bool separator() {
    if (done()) return true;
    if (s_[i_] != ' ' || i_ + 1 >= s_.size()) return false;
    ++i_;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The length is tested before anything else, so the fixed positions used here are all inside the
// word.
std::optional<std::int64_t> parse_utc(std::string_view w) {
  // YYYY-MM-DDTHH:MM:SS.mmmZ
  if (w.size() != 24 || w[4] != '-' || w[7] != '-' || w[10] != 'T' || w[13] != ':' || w[16] != ':' ||
      w[19] != '.' || w[23] != 'Z')
    return std::nullopt;
  int v[7];
  const int at[7] = {0, 5, 8, 11, 14, 17, 20};
  const int len[7] = {4, 2, 2, 2, 2, 2, 3};
  for (int i = 0; i < 7; ++i) {
    v[i] = 0;
    for (int k = at[i]; k < at[i] + len[i]; ++k) {
      if (w[k] < '0' || w[k] > '9') return std::nullopt;
      v[i] = v[i] * 10 + (w[k] - '0');
    }
  }
  // Second 60 is let through for a leap second; timegm carries it into the next minute.
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60) return std::nullopt;
  tm parts{};
  parts.tm_year = v[0] - 1900;
  parts.tm_mon = v[1] - 1;
  parts.tm_mday = v[2];
  parts.tm_hour = v[3];
  parts.tm_min = v[4];
  parts.tm_sec = v[5];
  // timegm reads the parts as UTC, whatever the local time zone is.
  const time_t t = timegm(&parts);
  // Nanoseconds since 1970 fit from the year 1677 to 2262.
  std::int64_t ns = 0;
  // Four digits allow years up to 9999, beyond what the nanoseconds can hold; such a time is
  // refused instead of wrapping round.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(t), 1'000'000'000, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(v[6]) * 1'000'000, &ns))
    return std::nullopt;
  return ns;
}

std::optional<std::int64_t> parse_seconds(std::string_view w) {
  double s = 0;
  // The double serves only to check the form and the range. from_chars also accepts inf and nan,
  // hence isfinite below; the limit of 1e9 seconds keeps the result near 1e18 at most, within 64
  // bits.
  const auto r = std::from_chars(w.data(), w.data() + w.size(), s, std::chars_format::fixed);
  // Up to some thirty years of a run.
  if (r.ec != std::errc() || r.ptr != w.data() + w.size() || !std::isfinite(s) || s < 0 || s > 1e9)
    return std::nullopt;
  // The nanoseconds from the digits themselves ([-]DIGITS[.DIGITS], the
  // last rounded): s * 1e9 in a double loses a millisecond past about 100
  // days of a run.
  std::int64_t whole = 0, ns = 0;
  // The word is not empty here, since from_chars would have failed. A minus can only belong to a
  // zero such as -0.000, which passes the test for s < 0.
  std::size_t i = w.front() == '-' ? 1 : 0;
  for (; i < w.size() && w[i] != '.'; ++i) whole = whole * 10 + (w[i] - '0');
  int digits = 0;
  // Steps over the point; without one, i is already at the end and the loop does not run. A tenth
  // digit rounds: 0.9999999999 makes ns 1000000000, which the final sum carries into the seconds.
  for (++i; i < w.size(); ++i, ++digits) {
    if (digits < 9)
      ns = ns * 10 + (w[i] - '0');
    else if (digits == 9 && w[i] >= '5')
      ++ns;
  }
  // Scales a short fraction to nanoseconds: for 1.5, ns is 5 after one digit, and eight more zeros
  // make it 500000000.
  for (; digits < 9; ++digits) ns *= 10;
  return whole * 1'000'000'000 + ns;
}

std::optional<std::uint64_t> parse_count(std::string_view w) {
  std::uint64_t n = 0;
  const auto r = std::from_chars(w.data(), w.data() + w.size(), n);
  // The whole word must be digits: a sign, trailing text or a number over 64 bits is refused.
  if (w.empty() || r.ec != std::errc() || r.ptr != w.data() + w.size()) return std::nullopt;
  return n;
}

// key=value fields after the fixed ones; unknown keys are passed over.
bool parse_fields(Scanner& sc, Entry& e) {
  while (!sc.done()) {
    const auto w = sc.word();
    if (!w) return false;
    const auto eq = w->find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = w->substr(0, eq);
    // Parsed before the key is known but checked only for known keys, so an unknown key may have
    // any value. Of a repeated key the last value counts.
    const auto n = parse_count(w->substr(eq + 1));
    if (key == "sent" || key == "noise") {
      // The limit keeps the value within an int for the cast below.
      if (!n || *n > 1'000'000'000) return false;
      (key == "sent" ? e.sent : e.noise) = static_cast<int>(*n);
    } else if (key == "count" || key == "at") {
      if (!n) return false;
      (key == "count" ? e.count : e.at) = *n;
    }
  }
  return true;
}

// One line; false with WHY when it is not understood. KNOWN false: a kind
// this reader does not know, passed over.
bool parse_line(std::string_view line, Entry& e, bool& known, std::string& why) {
  known = true;
  Scanner sc(line);
  const auto utc = sc.word();
  const auto elapsed = sc.word();
  const auto kind = sc.word();
  // The comma sets WHY and then returns false; the later returns use the same form.
  if (!utc || !elapsed || !kind) return why = "expected the time, the seconds and what the line is", false;
  const auto unix_ns = parse_utc(*utc);
  if (!unix_ns) return why = "the time is not YYYY-MM-DDTHH:MM:SS.mmmZ", false;
  const auto ns = parse_seconds(*elapsed);
  if (!ns) return why = "the seconds since the start are not a number", false;
  e.unix_ns = *unix_ns;
  e.elapsed_ns = *ns;
  const auto k = named<Kind>(*kind, kind_names);
  // Returns true, so read_log passes over the line without an error; the rest of it is not
  // examined.
  if (!k) return known = false, true;
  e.kind = *k;
  switch (e.kind) {
    case Kind::host:
    case Kind::instr: {
      if (!sc.quoted(e.bytes)) return why = "expected the frame's bytes in double quotes", false;
      const auto end = sc.word();
      const auto verdict = sc.word();
      const auto en = end ? named<End>(*end, end_names) : std::nullopt;
      const auto ve = verdict ? named<Verdict>(*verdict, verdict_names) : std::nullopt;
      if (!en || !ve) return why = "expected the line end and the verdict after the bytes", false;
      e.end = *en;
      e.verdict = *ve;
      break;
    }
    case Kind::phase: {
      const auto name = sc.word();
      if (!name) return why = "expected the phase's name", false;
      e.word = std::string(*name);
      break;
    }
    case Kind::dropped:
    case Kind::left:
      if (!sc.quoted(e.bytes)) return why = "expected the bytes in double quotes", false;
      break;
    case Kind::start: {
      // The text is taken raw, since it may hold blanks and quotes. The 3 counts the blanks after
      // the three words: sizes 24, 5 and 5 put the text at 37. Without text this lies past the
      // line's end, and the word is empty.
      const std::size_t rest = utc->size() + elapsed->size() + kind->size() + 3;
      e.word = rest < line.size() ? std::string(line.substr(rest)) : std::string();
      return true;
    }
  }
  if (!parse_fields(sc, e)) return why = "a field after the bytes is not KEY=NUMBER", false;
  return true;
}

}  // namespace

bool is_frame(const Entry& e) { return e.kind == Kind::host || e.kind == Kind::instr; }

std::string_view end_bytes(End end) {
  switch (end) {
    case End::cr: return "\r";
    case End::lf: return "\n";
    case End::crlf: return "\r\n";
    case End::joined:
    case End::none: break;
  }
  return {};
}

// CRCOK's answer, worked out in an accumulator of its own: CRCOK leaves its
// work in the program's CRCIN, which the log's thread must not touch.
bool check_digits_right(std::string_view text) {
  // The last four characters are the check digits, so a text of four or fewer has no payload to
  // check.
  if (text.size() <= 4) return false;
  const std::string_view payload = text.substr(0, text.size() - 4);
  std::uint16_t acc = 0;
  for (const char c : payload) CRCUPDATE(static_cast<unsigned char>(c), acc);
  return HEX4(acc).view() == text.substr(payload.size());
}

// The order decides: an overlong text is cut even if its digits fit, and a joined piece with right
// digits is still good. Otherwise a joined piece is cut, since its digits may be in another piece;
// unjoined, four characters are too short and five a bad check.
Verdict check(std::string_view text, bool joined) {
  if (text.size() > static_cast<std::size_t>(SERSTRMAX)) return Verdict::cut;
  if (check_digits_right(text)) return Verdict::good;
  if (joined) return Verdict::cut;
  return text.size() <= 4 ? Verdict::too_short : Verdict::bad_check;
}

Verdict check_sent(std::string_view text) { return check(text, false); }

void append_quoted(std::string& out, std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out.push_back('"');
  for (const char c : bytes) {
    // Unsigned, because a negative char would give a negative index into the digits below.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (b >= 0x20 && b <= 0x7E) {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 0x0F]);
    }
  }
  out.push_back('"');
}

// Appends to OUT without clearing it, so a caller can gather many lines in one buffer. UTC may be
// null; the time is then formatted without a helper kept between calls.
void append_entry(std::string& out, const Entry& e, UtcMsText* utc) {
  if (utc)
    utc->append(out, e.unix_ns);
  else
    append_utc_ms(out, e.unix_ns);
  out.push_back(' ');
  append_seconds_ms(out, e.elapsed_ns);
  out.push_back(' ');
  out += kind_names[static_cast<int>(e.kind)];
  switch (e.kind) {
    case Kind::host:
    case Kind::instr:
      out.push_back(' ');
      append_quoted(out, e.bytes);
      out.push_back(' ');
      out += end_names[static_cast<int>(e.end)];
      out.push_back(' ');
      out += verdict_names[static_cast<int>(e.verdict)];
      if (e.sent > 0) out += " sent=", append_number(out, static_cast<std::uint64_t>(e.sent));
      if (e.noise > 0) out += " noise=", append_number(out, static_cast<std::uint64_t>(e.noise));
      break;
    case Kind::phase:
    case Kind::start:
      // The word goes out unquoted, so it must hold no line feed; a phase's name must also be free
      // of blanks, as parse_line takes a single word for it.
      if (!e.word.empty()) out.push_back(' '), out += e.word;
      break;
    case Kind::dropped:
      out.push_back(' ');
      append_quoted(out, e.bytes);
      // The count can exceed the bytes shown, as the capture keeps only the first ones: 5000
      // dropped bytes come with 4096 of them and count=5000.
      out += " count=", append_number(out, e.count);
      out += " at=", append_number(out, e.at);
      break;
    case Kind::left:
      out.push_back(' ');
      append_quoted(out, e.bytes);
      break;
  }
  out.push_back('\n');
}

std::string format_entry(const Entry& e) {
  std::string out;
  append_entry(out, e);
  return out;
}

// A line that is not understood adds an error and reading goes on, so one damaged line does not
// cost the others.
ReadResult read_log(std::string_view text) {
  ReadResult r;
  std::size_t number = 0;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) break;  // a line still being written
    std::string_view line = text.substr(from, nl - from);
    // Moved on before any of the continues below, which would otherwise read the same line
    // forever.
    from = nl + 1;
    // Counts blank and # lines too, so the number in an error or entry is the line's place in the
    // text, from 1.
    ++number;
    // A writer never puts a raw CR in a line, so every CR before the LF is
    // the line end's (one from a CR LF copy, more from a copy of a copy):
    // left in a start's text, a log written again would read back as another.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    Entry e;
    bool known = true;
    std::string why;
    if (!parse_line(line, e, known, why)) {
      r.errors.push_back("line " + std::to_string(number) + ": " + why);
      continue;
    }
    if (!known) continue;
    e.line = number;
    // Taken before the push, so the size is the index this start is about to get.
    if (e.kind == Kind::start) r.starts.push_back(r.entries.size());
    r.entries.push_back(std::move(e));
  }
  return r;
}

}  // namespace framelog
