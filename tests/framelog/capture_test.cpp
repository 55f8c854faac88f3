// The program's side of the frame log on the scripted line: bytes go through
// the UART, the 8259 and SERISR, READLNSER takes the lines, and the log must
// say what the program saw, line ends and drops included, so exactly that
// the replay of it sends every byte that came.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "com1.h"
#include "files.h"
#include "frame_log.h"
#include "log_format.h"
#include "readings.h"
#include "replay.h"
#include "scripted_line.h"
#include "ser.h"
#include "test_console.h"

namespace framelog {
namespace {

namespace fs = std::filesystem;

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    readings::reset();
    start(LogOptions{}.cr_hold);
  }
  // The log opened and listening, the port open; HOLD: how long a line
  // whose CR came last waits for its LF.
  void start(std::chrono::nanoseconds hold) {
    LogOptions options;
    options.writer.own_thread = false;
    options.cr_hold = hold;
    log_ = FrameLog::open(path_, options);
    log_->install();
    OPENSER(1);
  }
  // The same again with a log of its own, from an empty file.
  void restart(std::chrono::nanoseconds hold) {
    if (log_) {
      CLOSESER(1);
      log_->finish(std::chrono::seconds(1));
      log_.reset();
    }
    fs::remove(path_);
    start(hold);
  }
  void TearDown() override {
    if (log_) log_->finish(std::chrono::seconds(1));
    readings::reset();
  }

  // Every line the ring has, as the monitor loop takes them.
  void take_all() {
    while (INLINCNT > 0) READLNSER();
  }

  // The end of the run: the port closed, the log finished and read back.
  ReadResult finish() {
    CLOSESER(1);
    const linefile::Summary s = log_->finish(std::chrono::seconds(1));
    EXPECT_EQ(s.rows_lost, 0u);
    log_.reset();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    text_ = text.str();
    ReadResult r = read_log(text_);
    EXPECT_TRUE(r.errors.empty()) << r.errors.front();
    return r;
  }

  // What the replay of the log sends: every instrument byte, in order.
  std::string replayed() const {
    std::string wire;
    for (const auto& item : sim::make_replay_script(text_, "t.log").items)
      if (!item.from_host) wire += item.bytes;
    return wire;
  }

  static std::vector<Entry> of(const ReadResult& r, Kind kind) {
    std::vector<Entry> out;
    for (const auto& e : r.entries)
      if (e.kind == kind) out.push_back(e);
    return out;
  }

  testing_support::TempDir dir_;
  std::string path_ = dir_.file("frames.log");
  console::TestConsole con_;
  pc::ScriptedLine line_;
  testing_support::Com1 com1_{line_, false};
  std::unique_ptr<FrameLog> log_;
  std::string text_;
};

// Each line end as it came, though the ring holds CR for all of them; the
// LF of a CR LF that comes after its line was taken still joins it.
TEST_F(CaptureTest, LinesKeepTheirLineEndsAndVerdicts) {
  const std::string wire = "!3443\r\n!3444\nR0\r\xFF\x01\"\\!\r\n";
  line_.feed("!3443\r");
  take_all();  // taken before its LF came
  line_.feed("\n!3444\nR0\r\xFF\x01\"\\!\r");
  take_all();
  line_.feed("\n");
  const ReadResult r = finish();
  const auto lines = of(r, Kind::instr);
  ASSERT_EQ(lines.size(), 4u) << text_;
  const std::vector<std::pair<End, Verdict>> want = {{End::crlf, Verdict::good},
                                                     {End::lf, Verdict::bad_check},
                                                     {End::cr, Verdict::too_short},
                                                     {End::crlf, Verdict::bad_check}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].end, want[i].first) << i;
    EXPECT_EQ(lines[i].verdict, want[i].second) << i;
  }
  EXPECT_EQ(lines[3].bytes, "\xFF\x01\"\\!");
  EXPECT_NE(text_.find(R"(instr "\xFF\x01\"\\!" crlf bad-check)"), std::string::npos) << text_;
  EXPECT_EQ(replayed(), wire);
  EXPECT_EQ(r.entries.back().kind, Kind::left);
  EXPECT_EQ(r.entries.back().bytes, "");
}

// A line whose CR came last, taken, and a write before its LF comes: within
// the hold the line waits and the LF joins it; after the hold (none at all
// here) the line is written with its CR alone, and the LF when it comes is
// an entry of its own that the replay sends too.
TEST_F(CaptureTest, AnLfAfterItsCrWithinTheHoldOrNot) {
  using namespace std::chrono_literals;
  const struct {
    const char* what;
    std::chrono::nanoseconds hold;
    std::vector<std::pair<End, Verdict>> lines;
  } cases[] = {
      {"within the hold", 1h, {{End::crlf, Verdict::good}}},
      {"after the hold", 0ns, {{End::cr, Verdict::good}, {End::lf, Verdict::skipped}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restart(c.hold);
    line_.feed("!3443\r");
    take_all();
    log_->write_now();
    line_.feed("\n");
    const ReadResult r = finish();
    const auto lines = of(r, Kind::instr);
    ASSERT_EQ(lines.size(), c.lines.size()) << text_;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].end, c.lines[i].first) << i;
      EXPECT_EQ(lines[i].verdict, c.lines[i].second) << i;
    }
    EXPECT_EQ(lines.back().bytes, c.lines.size() == 1 ? "!3443" : "");
    EXPECT_EQ(replayed(), "!3443\r\n");
  }
}

// A line over 255 characters is two takes: the first marked joined to the
// rest, so that the replay sends it whole.
TEST_F(CaptureTest, ALongLineIsJoinedToItsRest) {
  const std::string long_line(300, 'L');
  line_.feed(long_line + "\r\n");
  take_all();
  const ReadResult r = finish();
  const auto lines = of(r, Kind::instr);
  ASSERT_EQ(lines.size(), 2u) << text_;
  EXPECT_EQ(lines[0].bytes.size(), 255u);
  EXPECT_EQ(lines[0].end, End::joined);
  EXPECT_EQ(lines[0].verdict, Verdict::cut);
  EXPECT_EQ(lines[1].bytes.size(), 45u);
  EXPECT_EQ(lines[1].end, End::crlf);
  EXPECT_EQ(replayed(), long_line + "\r\n");
}

// Bytes that come while the ring is full are dropped by the handler; the log
// names how many and where, and keeps them, so nothing the line carried is
// missing from it. What is left in the ring at the end is there too, raw.
TEST_F(CaptureTest, DroppedBytesAndTheRingsRestAreInTheLog) {
  std::string flood;
  for (int i = 0; i < 1100; ++i) flood.push_back(static_cast<char>('A' + i % 26));
  line_.feed(flood + "\r\n");  // 1023 stored, the rest and the CR dropped
  ASSERT_EQ(INLINCNT, 1);
  take_all();
  line_.feed("Z9\r\nAB\nCD");  // AB and CD stay in the ring
  READLNSER();
  const ReadResult r = finish();
  const auto drops = of(r, Kind::dropped);
  ASSERT_EQ(drops.size(), 1u) << text_;
  EXPECT_EQ(drops[0].count, 1100u - 1023u + 1u);  // and the CR; the LF after it is skipped
  EXPECT_EQ(drops[0].at, 0u);                     // right before "Z9"
  EXPECT_EQ(drops[0].bytes, flood.substr(1023) + "\r\n");
  const auto lines = of(r, Kind::instr);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].end, End::none);  // its line end was dropped
  EXPECT_EQ(lines.back().bytes, "Z9");
  EXPECT_EQ(r.entries.back().kind, Kind::left);
  EXPECT_EQ(r.entries.back().bytes, "AB\nCD");
  EXPECT_EQ(replayed(), flood + "\r\nZ9\r\nAB\nCD");
}

// What the program sends, each command with the count of its sendings.
TEST_F(CaptureTest, CommandsWithTheirSendingCount) {
  readings::note_command("?");
  WRITESER("?");
  WRITELNSER("C7BC");
  readings::note_retry();
  WRITESER("?");
  WRITELNSER("C7BC");
  readings::note_command_done();
  readings::note_command("X");
  WRITESER("X");
  WRITELNSER("DBFD");
  readings::note_phase(readings::Phase::self_test);
  const ReadResult r = finish();
  const auto sent = of(r, Kind::host);
  ASSERT_EQ(sent.size(), 3u) << text_;
  EXPECT_EQ(sent[0].bytes, "?C7BC");
  EXPECT_EQ(sent[0].end, End::cr);
  EXPECT_EQ(sent[0].sent, 1);
  EXPECT_EQ(sent[1].sent, 2);
  EXPECT_EQ(sent[2].bytes, "XDBFD");
  EXPECT_EQ(sent[2].sent, 1);
  EXPECT_NE(text_.find(" phase self_test\n"), std::string::npos) << text_;
  EXPECT_EQ(line_.sent(), "?C7BC\r?C7BC\rXDBFD\r");  // and the wire is as it was
}

}  // namespace
}  // namespace framelog
