/*
 * Checks how CSV record files are found and read back. A strftime-style pattern selects file
 * names, the folder listing orders the matches by age, and the reader passes rows in batches to a
 * callback, which the read() helper gathers into one vector. Finding the serial of a file's last
 * row is tested separately. The tests write their files into temporary folders and build them from
 * the shared header and row constants, whose timestamps the time limits and expected values
 * repeat, so a changed row needs its numbers changed too.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "record_readback.h"
#include "recorder.h"

namespace {

using monitor::FileOutcome;
using monitor::NameMatcher;
using monitor::ReadRules;
using monitor::RecordRow;
using testing_support::TempDir;

constexpr std::int64_t s = 1'000'000'000;
const std::string header = std::string(monitor::record_header) + "\n";

// The reader compares a file's first line with its own copy of the header. If that copy and the
// recorder's differed, the program's own files would be taken for alien ones and give no rows.
TEST(Readback, HeaderIsTheRecordsOwn) { EXPECT_EQ(monitor::record_header, record::csv_header); }

// The whole name has to match, so a .bak suffix fails. Numeric fields have their full width:
// %Y%m%d wants eight digits, which 2027013 lacks. %e pads with a blank, hence "100%- 3.csv", and
// characters special to regular expressions stand for themselves.
TEST(Readback, NamesAPatternGives) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } const cases[] = {
      {"run-%Y%m%d.csv", "run-20270103.csv", true},
      {"run-%Y%m%d.csv", "run-2027013.csv", false},
      {"run-%Y%m%d.csv", "run-20270103.csv.bak", false},
      {"run-%Y%m%d.csv", "run-2027x103.csv", false},
      {"run-%F_%H%M.csv", "run-2027-01-03_0815.csv", true},
      {"run-%F_%H%M.csv", "run-2027-01-03_815.csv", false},
      {"%d %b %Y.csv", "03 Jan 2027.csv", true},
      {"%j.csv", "003.csv", true},
      {"%s.csv", "1798963200.csv", true},
      {"100%%-%e.csv", "100%- 3.csv", true},
      {"%-d.csv", "3.csv", true},      // a flag: looser
      {"a%Qb.csv", "a%Qb.csv", true},  // unknown to the C library: as it stands
      {"a.csv", "a.csv", true},
      {"a.csv", "abcsv", false},  // a dot is a dot
      {"x(1)+.csv", "x(1)+.csv", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NameMatcher(c.pattern).matches(c.name), c.match) << c.pattern << " / " << c.name;
}

// Sets the modification time, from which a file's age is taken. The assertion here leaves only
// this helper when it fails, not the calling test.
void touch_at(const std::string& path, std::int64_t unix_s) {
  const timespec times[2] = {{unix_s, 0}, {unix_s, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The pattern's files in its folder, newest first, 14 days back; no
// symbolic link, folder or other name.
TEST(Readback, RecordFilesNewestFirst) {
  TempDir dir;
  const std::int64_t now = 1'799'000'000;
  // The files are made in the order 01, 03, 02, so the expected newest-first list cannot come from
  // the order of creation.
  touch_at(dir.write("run-20270101.csv", header), now - 2 * 86400);
  touch_at(dir.write("run-20270103.csv", header), now - 60);
  touch_at(dir.write("run-20270102.csv", header), now - 86400);
  touch_at(dir.write("run-20261201.csv", header), now - 20 * 86400);  // too old
  dir.write("run-latest.csv", header);
  dir.write("notes.txt", "x");
  // The link and the folder below both have names that fit the pattern, so only a check of the
  // file type keeps them out.
  ASSERT_EQ(symlink("run-20270103.csv", (dir / "run-20270104.csv").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "run-20270105.csv").c_str(), 0700), 0);
  const auto files = monitor::record_files(dir / "run-%Y%m%d.csv", now * s);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.path.substr(dir.path().size() + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"run-20270103.csv", "run-20270102.csv", "run-20270101.csv"}));
  // A pattern that fits nothing and a folder that does not exist both give an empty list, not an
  // error.
  EXPECT_TRUE(monitor::record_files(dir / "none-%Y.csv", now * s).empty());
  EXPECT_TRUE(monitor::record_files(dir / "missing/run-%Y.csv", now * s).empty());
}

struct Read {
  FileOutcome outcome;
  std::vector<RecordRow> rows;
};

// The rules are taken by value, so filling in the default serial, the one in row1 and row2, leaves
// the caller's copy alone.
Read read(const std::string& path, ReadRules rules = {}) {
  Read r;
  if (!rules.serial) rules.serial = "TX-04127";
  // The span only views the reader's rows, so they are copied here; appending keeps the rows of
  // earlier batches.
  r.outcome = monitor::read_record_file(path, rules, [&](std::span<const RecordRow> rows) {
    r.rows.insert(r.rows.end(), rows.begin(), rows.end());
  });
  return r;
}

const std::string row1 = "2027-01-03T08:00:00.000Z,0.100,TX-04127,LAB-2,3,COLDHEAD,4.18,2048.5\n";
// The label holds a comma inside quotes and the temperature is empty: splitting at every comma
// would shift the fields after it, and the empty field must be read as no value, not 0.
const std::string row2 = "2027-01-03T08:00:01.250Z,1.350,TX-04127,LAB-2,4,\"SH,IELD\",,2492.796\n";
const std::string other = "2027-01-03T08:00:02.000Z,2.100,TX-09999,LAB-2,3,COLDHEAD,4.18,2048.5\n";

// What a file holds, what is taken and what is skipped and counted.
TEST(Readback, ReadsRowsAndCountsWhatItSkips) {
  TempDir dir;
  // Alien means that the start of the file is not the record's header. A header cut after 20 bytes
  // still agrees as far as it goes and is not alien, while 100 other bytes are, even without a
  // line end. Lines that are torn, too long, malformed or of another serial each add one to the
  // skipped count.
  struct Case {
    const char* name;
    std::string text;
    bool alien;
    std::size_t rows;
    std::uint64_t skipped;
  } const cases[] = {
      {"two rows", header + row1 + row2, false, 2, 0},
      {"torn last line", header + row1 + row2.substr(0, 30), false, 1, 1},
      {"another serial", header + row1 + other + row2, false, 2, 1},
      {"not a row", header + "x,y\n" + row1 + "2027-01-03T08:00:00.000Z,0.1,TX-04127,L,three,,1,2\n", false, 1, 2},
      {"a line too long", header + std::string(5000, 'a') + "\n" + row1, false, 1, 1},
      {"header only", header, false, 0, 0},
      {"empty", "", false, 0, 0},
      {"a header torn", header.substr(0, 20), false, 0, 0},
      {"another header", "time,value\n" + row1, true, 0, 0},
      {"no line end at all", std::string(100, 'x'), true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read(dir.write("f.csv", c.text));
    EXPECT_EQ(r.outcome.alien, c.alien);
    EXPECT_EQ(r.rows.size(), c.rows);
    EXPECT_EQ(r.outcome.rows, c.rows);
    EXPECT_EQ(r.outcome.skipped_lines, c.skipped);
  }
  const Read r = read(dir.write("f.csv", header + row1 + row2));
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[1].unix_ns, 1'798'963'201'250'000'000);
  EXPECT_EQ(r.rows[1].channel, 4);
  EXPECT_FALSE(r.rows[1].temperature_K);
  EXPECT_EQ(r.rows[1].frequency_Hz, 2492.796);
}

// This run's rows (at or after its start) are the ring's already; rows
// before the 14 days are not wanted.
TEST(Readback, LeavesOutThisRunsRows) {
  TempDir dir;
  ReadRules rules;
  // The upper limit is exclusive and the lower one inclusive: row2, exactly at before_ns, is left
  // out, and row1, exactly at after_ns, is kept. Rows outside the limits do not count as skipped.
  rules.before_ns = 1'798'963'201'250'000'000;  // row2's time
  rules.after_ns = 1'798'963'200'000'000'000;   // row1's
  const Read r = read(dir.write("f.csv", header + row1 + row2), rules);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].channel, 3);
  EXPECT_EQ(r.outcome.skipped_lines, 0u);
  rules.after_ns = rules.before_ns;
  EXPECT_TRUE(read(dir.path() + "/f.csv", rules).rows.empty());
}

// A file larger than a piece, a row across the pieces' edge.
TEST(Readback, ReadsInPieces) {
  TempDir dir;
  std::string text = header;
  std::size_t rows = 0;
  // The rows are 69 and 68 bytes long and alternate, so the edges of the pieces fall inside rows.
  // A row not joined across an edge would be missing from the total or counted as skipped.
  while (text.size() < 3 * monitor::limits::readback_piece) {
    text += rows % 2 ? row1 : row2;
    ++rows;
  }
  const Read r = read(dir.write("f.csv", text));
  EXPECT_EQ(r.rows.size(), rows);
  EXPECT_EQ(r.outcome.skipped_lines, 0u);
}

TEST(Readback, LastSerial) {
  TempDir dir;
  EXPECT_EQ(monitor::last_serial(dir.write("a.csv", header + row1 + other)), "TX-09999");
  // The unfinished last line is passed over, so the serial comes from row1, the last whole row.
  EXPECT_EQ(monitor::last_serial(dir.write("b.csv", header + other + row1 + "2027-01-03T08")), "TX-04127");
  EXPECT_EQ(monitor::last_serial(dir.write("c.csv", header)), std::nullopt);
  EXPECT_EQ(monitor::last_serial(dir / "missing.csv"), std::nullopt);
}

}  // namespace
