// The recorder as the program uses it, driven without its thread: readings
// in, a wake-up's work on the test's thread, the file and the summary out.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "recorder.h"

namespace record {
namespace {

namespace fs = std::filesystem;
using linefile::NoteKind;
using linefile::Summary;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> fields_of_lines(const std::string& text, std::size_t field) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < field; ++i) at = line.find(',', at) + 1;
    out.push_back(line.substr(at, line.find(',', at) - at));
  }
  return out;
}

readings::Reading reading(int channel) {
  readings::Reading r;
  r.unix_ns = 1797961201LL * 1'000'000'000;
  r.channel = channel;
  r.temperature_K = 4.2173;
  r.frequency_Hz = 5000;
  return r;
}

Tuning no_thread(std::size_t max_rows = 100) {
  Tuning t;
  t.max_rows = max_rows;
  t.own_thread = false;
  return t;
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Fixture : ::testing::Test {
  testing_support::TempDir folder;
  std::string dir = folder.path();
  std::string path = dir + "/rec.csv";
};

using RecorderTest = Fixture;

// Each row carries the setup record as it was when the reading came.
TEST_F(RecorderTest, RowsCarryTheSetupOfTheirTime) {
  auto rec = Recorder::open(path, no_thread());
  readings::Setup a;
  a.serial = "SN-1    ";
  a.unit = "LAB";
  a.labels[2] = "PUMP    ";
  readings::Setup b = a;
  b.labels[2] = "VALVE";
  rec->on_reading(reading(3), nullptr);
  rec->on_reading(reading(3), &a);
  rec->on_reading(reading(1), &b);
  rec->on_reading(reading(3), &b);
  rec->on_reading(reading(84), &b);
  rec->write_now();
  const Summary s = rec->finish(std::chrono::seconds(3));
  EXPECT_EQ(s.rows_written, 5u);
  EXPECT_EQ(s.rows_lost, 0u);
  EXPECT_EQ(fields_of_lines(slurp(path), 5), (std::vector<std::string>{"", "PUMP", "", "VALVE", ""}));
  EXPECT_EQ(fields_of_lines(slurp(path), 2), (std::vector<std::string>{"", "SN-1", "SN-1", "SN-1", "SN-1"}));
  EXPECT_EQ(summary_line(s), "recorded 5 rows, lost 0");
}

// While the file takes nothing, rows wait up to the bound, the oldest
// dropped and counted; once there is room the newest are written. The first
// failed write says so once (the error, the bound, what happens beyond it),
// the first that works again says how many rows came late.
TEST_F(RecorderTest, KeepsTheNewestRowsWhileTheFileFails) {
  std::vector<std::pair<NoteKind, std::string>> notes;
  Tuning tuning = no_thread(3);
  tuning.report = [&](NoteKind kind, const std::string& note) { notes.emplace_back(kind, note); };
  auto rec = Recorder::open(path, tuning);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit none = saved;
  none.rlim_cur = fs::file_size(path);  // SIGXFSZ is ignored by open()
  setrlimit(RLIMIT_FSIZE, &none);
  for (int ch = 1; ch <= 5; ++ch) {
    rec->on_reading(reading(ch), nullptr);
    rec->write_now();
  }
  const readings::RecorderCounters during = rec->counters();
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(during.rows_written, 0u);
  EXPECT_EQ(during.rows_lost, 2u);
  EXPECT_EQ(during.rows_waiting, 3u);
  EXPECT_TRUE(during.stalled);
  ASSERT_EQ(notes.size(), 1u) << "said once, at the first failed write";
  EXPECT_EQ(notes[0].first, NoteKind::fault);
  EXPECT_EQ(notes[0].second, "the record file stalled: writing '" + path +
                                 "': File too large; rows wait in memory (3 at most, beyond that the oldest are "
                                 "dropped and counted lost) and the write is tried again each second");

  rec->write_now();
  EXPECT_EQ(fields_of_lines(slurp(path), 4), (std::vector<std::string>{"3", "4", "5"}));
  const readings::RecorderCounters after = rec->counters();
  EXPECT_EQ(after.rows_waiting, 0u);
  EXPECT_FALSE(after.stalled);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].first, NoteKind::recovery);
  EXPECT_EQ(notes[1].second, "the record file is written again: 3 rows written late");
  rec->on_reading(reading(6), nullptr);
  rec->write_now();
  EXPECT_EQ(notes.size(), 2u) << "nothing more while writes work";
  const Summary s = rec->finish(std::chrono::seconds(3));
  EXPECT_EQ(s.rows_written, 4u);
  EXPECT_EQ(s.rows_lost, 2u);
  EXPECT_NE(s.problem.find("File too large"), std::string::npos) << s.problem;
}

// Another program deletes, replaces, moves or cuts the file while rows go
// to it, after a first write of channels 1-3 and before one of 4-5 (or after
// both): the file is checked at each write and at the end, opened again by
// name, the rows in a file that is gone count as lost, and the note says
// what happened.
TEST_F(RecorderTest, FileTakenAwayWhileRecording) {
  using Event = std::function<void(const std::string& path, const std::string& dir)>;
  const std::string header = std::string(csv_header) + "\n";
  const auto rename_over = [](const std::string& text) {
    return [text](const std::string& path, const std::string& dir) {
      put(dir + "/new.csv", text);
      ASSERT_EQ(::rename((dir + "/new.csv").c_str(), path.c_str()), 0);
    };
  };
  using Rows = std::vector<std::string>;
  const struct {
    const char* what;
    Event event;
    bool at_the_end;  // after both writes: only the end's check sees it
    std::uint64_t written, lost;
    Rows at_name;           // channels in the file at the name
    const char* elsewhere;  // another file's name, or nullptr
    Rows there;             // and its channels
    const char* note;       // a regular expression for the note
  } cases[] = {
      {"deleted",
       [](auto& path, auto&) { ::unlink(path.c_str()); },
       false,
       2,
       3,
       {"4", "5"},
       nullptr,
       {},
       "'P' was deleted at T, with the 3 rows written to it; a new 'P' was started, with its header"},
      {"renamed over by a file with the header",
       rename_over(header),
       false,
       2,
       3,
       {"4", "5"},
       nullptr,
       {},
       "'P' was replaced by another file at T; the 3 rows written to the old one went with it; later rows go to "
       "the file now at that name"},
      {"renamed over by another kind of file",
       rename_over("when,what\n"),
       false,
       0,
       5,
       {},
       nullptr,
       {},
       "'P' was replaced by another file at T; the 3 rows written to the old one went with it; cannot record to "
       "'P': its first line is not the header .*; record to a new file"},
      {"moved away",
       [](auto& path, auto& dir) { fs::rename(path, dir + "/old.csv"); },
       false,
       5,
       0,
       {"4", "5"},
       "old.csv",
       {"1", "2", "3"},
       "'P' was moved away at T; the rows written to it stay there, under its new name; a new 'P' was started, "
       "with its header"},
      {"renamed over, the old file kept under another name",
       [&](auto& path, auto& dir) {
         fs::create_hard_link(path, dir + "/kept.csv");
         rename_over(header)(path, dir);
       },
       false,
       5,
       0,
       {"4", "5"},
       "kept.csv",
       {"1", "2", "3"},
       "another file took the name 'P' at T; the rows written before stay in the old file, under its other name; "
       "later rows go to the file now at that name"},
      {"copied and cut to 0 bytes",
       [](auto& path, auto& dir) {
         fs::copy_file(path, dir + "/copy.csv");
         fs::resize_file(path, 0);
       },
       false,
       5,
       0,
       {"4", "5"},
       "copy.csv",
       {"1", "2", "3"},
       "'P' was cut short \\(from \\d+ to 0 bytes\\) by another program at T; a new header was written at its start"},
      {"cut inside a row",
       [&](auto& path, auto&) {
         const std::string text = slurp(path);
         fs::resize_file(path, text.find('\n', header.size()) + 10);
       },
       false,
       5,
       0,
       {"1", "4", "5"},
       nullptr,
       {},
       "'P' was cut short \\(from \\d+ to \\d+ bytes\\) by another program at T; later rows go after its last whole "
       "line"},
      {"deleted after the last write",
       [](auto& path, auto&) { ::unlink(path.c_str()); },
       true,
       0,
       5,
       {},
       nullptr,
       {},
       "'P' was deleted at T, with the 5 rows written to it"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = dir + "/" + std::to_string(++n), at = sub + "/rec.csv";
    fs::create_directories(sub);
    std::vector<std::string> reported;
    Tuning tuning = no_thread();
    // The files' notes; a file refused also stalls the writes (the test above).
    tuning.report = [&](NoteKind, const std::string& note) {
      if (!note.starts_with("the record file ")) reported.push_back(note);
    };
    auto rec = Recorder::open(at, tuning);
    for (int ch = 1; ch <= 3; ++ch) rec->on_reading(reading(ch), nullptr);
    rec->write_now();
    if (!c.at_the_end) c.event(at, sub);
    for (int ch = 4; ch <= 5; ++ch) rec->on_reading(reading(ch), nullptr);
    rec->write_now();
    if (c.at_the_end) c.event(at, sub);
    const Summary s = rec->finish(std::chrono::seconds(3));

    EXPECT_EQ(s.rows_written, c.written);
    EXPECT_EQ(s.rows_lost, c.lost);
    if (c.at_name.empty()) {
      EXPECT_TRUE(!fs::exists(at) || fields_of_lines(slurp(at), 4).empty());
    } else {
      const std::string text = slurp(at);
      EXPECT_EQ(text.rfind(header, 0), 0u) << text;
      EXPECT_EQ(text.find('\0'), std::string::npos);
      EXPECT_EQ(fields_of_lines(text, 4), c.at_name);
    }
    if (c.elsewhere) {
      EXPECT_EQ(fields_of_lines(slurp(sub + "/" + c.elsewhere), 4), c.there);
    }
    ASSERT_EQ(s.notes.size(), 1u);
    std::string pattern = c.note;
    pattern = std::regex_replace(pattern, std::regex("'P'"), "'" + at + "'");
    pattern = std::regex_replace(pattern, std::regex(" at T"), " at \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
    EXPECT_TRUE(std::regex_match(s.notes[0], std::regex(pattern))) << s.notes[0] << "\n" << pattern;
    EXPECT_EQ(reported, s.notes);
    // The summary says it: the reason for the loss, else the note.
    const std::string line = summary_line(s);
    EXPECT_TRUE(line.starts_with("recorded " + std::to_string(c.written) + " rows, lost " +
                                 std::to_string(c.lost) + (c.lost > 0 ? ": " : "; ") + s.notes[0]))
        << line;
  }
}

// A file deleted again and again (a cleanup job gone wrong): every event is
// reported as it happens; the summary names the first few and counts the rest.
TEST_F(RecorderTest, EveryEventReportedTheSummaryBounded) {
  std::vector<std::string> reported;
  Tuning tuning = no_thread();
  tuning.report = [&](NoteKind, const std::string& note) { reported.push_back(note); };
  auto rec = Recorder::open(path, tuning);
  for (int i = 1; i <= 12; ++i) {
    rec->on_reading(reading(i), nullptr);
    rec->write_now();
    ::unlink(path.c_str());
  }
  const Summary s = rec->finish(std::chrono::seconds(3));
  EXPECT_EQ(s.rows_written, 0u);
  EXPECT_EQ(s.rows_lost, 12u);
  EXPECT_EQ(reported.size(), 12u);
  EXPECT_EQ(s.notes, std::vector<std::string>(reported.begin(), reported.begin() + 8));
  EXPECT_TRUE(summary_line(s).ends_with("; and 4 more such events")) << summary_line(s);
}

// The record file as linefile opens it, with the record's header and in
// the record's words: a new file starts with the header, a file of another
// kind is refused and left alone.
TEST_F(RecorderTest, TheRecordsHeaderAndWords) {
  const std::string header = "time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz\n";
  Recorder::open(path, no_thread())->finish(std::chrono::seconds(3));
  EXPECT_EQ(slurp(path), header);
  const std::string other = dir + "/other.csv";
  put(other, "when,what\n");
  try {
    Recorder::open(other, no_thread());
    ADD_FAILURE() << "taken";
  } catch (const linefile::OpenError& e) {
    EXPECT_EQ(e.what(), "cannot record to '" + other + "': its first line is not the header \"" +
                            header.substr(0, header.size() - 1) + "\"; record to a new file");
  }
  EXPECT_EQ(slurp(other), "when,what\n");
}

// The thread of its own: rows come out at the end without any write_now().
TEST_F(RecorderTest, FinishWritesWhatIsLeft) {
  auto rec = Recorder::open(path);
  for (int ch = 1; ch <= 12; ++ch) rec->on_reading(reading(ch), nullptr);
  const Summary s = rec->finish(std::chrono::seconds(3));
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.rows_written, 12u);
  EXPECT_EQ(fields_of_lines(slurp(path), 4).size(), 12u);
}

}  // namespace
}  // namespace record
