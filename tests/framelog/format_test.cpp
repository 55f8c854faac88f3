// The frame log's lines: written and read back, whatever the bytes; what the
// reader refuses, passes over, and leaves for a writer still at work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crc.h"
#include "frame.h"
#include "hex.h"
#include "log_format.h"

namespace framelog {
namespace {

std::string all_bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

TEST(FrameLogFormat, EntriesReadBackAsWritten) {
  Entry host;
  host.kind = Kind::host;
  host.unix_ns = 1797961201'123'456'789LL;
  host.elapsed_ns = 12'345'678'901LL;
  host.bytes = "?C7BC";
  host.end = End::cr;
  host.sent = 3;
  Entry hostile = host;
  hostile.kind = Kind::instr;
  hostile.bytes = all_bytes() + "\"\\\"";
  hostile.end = End::joined;
  hostile.verdict = Verdict::cut;
  hostile.sent = 0;
  hostile.noise = 7;
  Entry dropped = host;
  dropped.kind = Kind::dropped;
  dropped.bytes = "\r\x8F";
  dropped.count = 40;
  dropped.at = 12;
  dropped.sent = 0;
  Entry phase = host;
  phase.kind = Kind::phase;
  phase.word = "self_test";
  phase.sent = 0;
  Entry left = dropped;
  left.kind = Kind::left;
  left.bytes = "";
  left.count = left.at = 0;

  std::string text = std::string(log_header) + "\n";
  for (const Entry* e : {&host, &hostile, &dropped, &phase, &left}) text += format_entry(*e);
  EXPECT_EQ(format_entry(host), "2026-12-22T17:40:01.123Z 12.345 host \"?C7BC\" cr good sent=3\n");
  for (const char c : text) ASSERT_TRUE((c >= 0x20 && c <= 0x7E) || c == '\n') << int(c);  // one line each, ASCII

  const ReadResult r = read_log(text);
  ASSERT_TRUE(r.errors.empty()) << r.errors.front();
  ASSERT_EQ(r.entries.size(), 5u);
  const Entry& h = r.entries[1];
  EXPECT_EQ(h.bytes, hostile.bytes);
  EXPECT_EQ(h.end, End::joined);
  EXPECT_EQ(h.verdict, Verdict::cut);
  EXPECT_EQ(h.noise, 7);
  EXPECT_EQ(h.line, 3u);
  EXPECT_EQ(r.entries[0].sent, 3);
  EXPECT_EQ(r.entries[0].elapsed_ns, 12'345'000'000LL);
  EXPECT_EQ(r.entries[0].unix_ns, 1797961201'123'000'000LL);
  EXPECT_EQ(r.entries[2].bytes, "\r\x8F");
  EXPECT_EQ(r.entries[2].count, 40u);
  EXPECT_EQ(r.entries[2].at, 12u);
  EXPECT_EQ(r.entries[3].word, "self_test");
  EXPECT_EQ(r.entries[4].kind, Kind::left);
}

// The seconds since the start come back to the nanosecond however long the
// run: read through a double, 72056494.526 came back as .525.
TEST(FrameLogFormat, SecondsReadBackExactly) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"72056494.526", 72'056'494'526'000'000LL},
      {"999999999.999", 999'999'999'999'000'000LL},
      {"1000000000.000", 1'000'000'000'000'000'000LL},
      {"0.000", 0},
      {"-0.000", 0},
      {"7", 7'000'000'000LL},
      {"12.3456789014", 12'345'678'901LL},
      {"12.3456789015", 12'345'678'902LL},
      {"0.0000000015", 2},
  };
  for (const auto& [seconds, ns] : cases) {
    const ReadResult r = read_log(std::string("2026-12-22T17:40:01.123Z ") + seconds + " phase contact\n");
    ASSERT_EQ(r.entries.size(), 1u) << seconds;
    EXPECT_EQ(r.entries[0].elapsed_ns, ns) << seconds;
  }
  // Any millisecond of thirty years, written and read back.
  for (std::int64_t ms = 1; ms < 1'000'000'000'000LL; ms = ms * 7 + 3) {
    Entry e;
    e.kind = Kind::left;
    e.elapsed_ns = ms * 1'000'000 + 999'999;
    const ReadResult r = read_log(format_entry(e));
    ASSERT_EQ(r.entries.size(), 1u) << ms;
    EXPECT_EQ(r.entries[0].elapsed_ns, ms * 1'000'000) << ms;
  }
}

TEST(FrameLogFormat, TheHostsCheckGivesTheVerdict) {
  struct Case {
    std::string text;
    bool joined;
    Verdict verdict;
  } cases[] = {
      {"!3443", false, Verdict::good},
      {"!3444", false, Verdict::bad_check},
      {"!344g", false, Verdict::bad_check},
      {"3443", false, Verdict::too_short},
      {"", false, Verdict::too_short},
      {std::string(255, 'A'), true, Verdict::cut},
      {std::string(300, 'A'), false, Verdict::cut},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.text, c.joined), c.verdict) << c.text;
  // The program's own check says good to exactly the same lines.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int n = static_cast<int>((seed = seed * 1103515245 + 12345) >> 16) % 12;
    for (int k = 0; k < n; ++k)
      text.push_back("0123456789ABCDEFa!?RDX "[((seed = seed * 1103515245 + 12345) >> 16) % 23]);
    if (i % 3 == 0 && text.size() > 4) text = text.substr(0, text.size() - 4) + HEX4(0).str();
    if (i % 3 == 1 && text.size() > 4) {
      std::uint16_t acc = 0;
      for (std::size_t k = 0; k + 4 < text.size(); ++k) CRCUPDATE(static_cast<unsigned char>(text[k]), acc);
      text = text.substr(0, text.size() - 4) + HEX4(acc).str();
    }
    EXPECT_EQ(check(text) == Verdict::good, CRCOK(SERSTRING(text))) << text;
  }
}

TEST(FrameLogReader, RefusesWhatItCannotTakePassesOverWhatItDoesNotKnow) {
  const std::string ok = "2026-12-22T17:40:01.123Z 1.000 ";
  struct Case {
    std::string line;
    bool error;  // an error for the line
    bool entry;  // an entry from it
  } cases[] = {
      {ok + "instr \"!3443\" crlf good", false, true},
      {ok + "instr \"!3443\" crlf good later=1 word", false, true},  // fields of a later writer
      {ok + "weather \"sunny\"", false, false},                      // a kind of a later writer
      {"# a comment", false, false},
      {"", false, false},
      {ok + "instr \"!3443 crlf good", true, false},   // no closing quote
      {ok + "instr \"\\q\" crlf good", true, false},   // no such escape
      {ok + "instr \"\\x4\" crlf good", true, false},  // half a byte
      {ok + "instr \"\x01\" crlf good", true, false},  // a raw control byte
      {ok + "instr \"A\" sideways good", true, false},
      {ok + "instr \"A\"  crlf good", true, false},  // two blanks
      {ok + "host \"A\" cr good sent=x", true, false},
      {"2026-13-22T17:40:01.123Z 1.000 phase contact", true, false},
      {"2026-12-22T17:40:01.123Z -1.000 phase contact", true, false},
      {"2026-12-22T17:40:01.123Z nan phase contact", true, false},
      {"yesterday 1.000 phase contact", true, false},
      // Times whose nanoseconds since 1970 do not fit (the multiplication
      // overflowed), and signs where digits go.
      {"0000-01-01T00:00:00.000Z 1.000 phase contact", true, false},
      {"9999-12-31T23:59:60.000Z 1.000 phase contact", true, false},
      {"2026-12-22T-1:40:01.123Z 1.000 phase contact", true, false},
      {"2026-12-22T17:40:01.-12Z 1.000 phase contact", true, false},
      {"1900-01-01T00:00:00.000Z 1.000 phase contact", false, true},
      {"2262-01-01T00:00:00.000Z 1.000 phase contact", false, true},
      {ok + "phase", true, false},
  };
  for (const auto& c : cases) {
    const ReadResult r = read_log(c.line + "\n");
    EXPECT_EQ(!r.errors.empty(), c.error) << c.line;
    EXPECT_EQ(r.entries.size(), c.entry ? 1u : 0u) << c.line;
    if (c.error) {
      EXPECT_EQ(r.errors.front().rfind("line 1: ", 0), 0u) << r.errors.front();
    }
  }
  // CRs before the LF are the line end's, however many: the entry written
  // again is the same line (found by the framelog fuzz target, where a start's
  // text kept all but one of them and lost one more at each writing).
  for (const char* kind : {"start tambrixole-demo 1.0.0", "phase contact"}) {
    const ReadResult r = read_log(ok + kind + "\r\r\r\n");
    ASSERT_EQ(r.entries.size(), 1u) << kind;
    EXPECT_EQ(format_entry(r.entries[0]), ok + kind + "\n");
  }
  // A last line without its LF is still being written: left out.
  EXPECT_TRUE(read_log(ok + "instr \"!34").entries.empty());
  EXPECT_TRUE(read_log(ok + "instr \"!34").errors.empty());
}

}  // namespace
}  // namespace framelog
