// Opening a record file: what is taken, what is cut, what is refused and left
// as it was; and the writer's files by name and after a failed write.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "file_writer.h"
#include "record_file.h"
#include "recorder.h"

namespace record {
namespace {

namespace fs = std::filesystem;

// The header as it stands in a file, with its line end; the cases below build on it and compare
// file lengths with it.
const std::string H = std::string(kHeader) + "\n";
const std::string ROW = "2026-12-22T17:40:01.123Z,1.000,SN,LAB,3,PUMP,295.5,4999.875\n";

// Gives each case its own empty folder and removes it with everything in it at the end, so no case
// sees another's files.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so it needs a string of its own that can be
    // changed.
    std::string t = (fs::temp_directory_path() / "record-test-XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Reads in binary so that line ends and byte counts are compared exactly. A file that cannot be
// opened reads as empty text.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& text) {
  // The stream is a temporary, so it is closed, and its text written out, before put() returns.
  std::ofstream(path, std::ios::binary) << text;
}

enum class Kind { missing, file, fifo, folder, locked };

struct OpenCase {
  const char* what;
  Kind kind;
  std::string before;  // the file's text, for Kind::file and Kind::locked
  bool taken;
  std::string after;  // taken: the file then; refused: it stays BEFORE
  std::uint64_t cut;
};

TEST(OpenRecordFile, TakesCutsOrRefuses) {
  const OpenCase cases[] = {
      {"new", Kind::missing, "", true, H, 0},
      {"empty", Kind::file, "", true, H, 0},
      {"same header", Kind::file, H, true, H, 0},
      {"same header and rows", Kind::file, H + ROW + ROW, true, H + ROW + ROW, 0},
      {"torn last line", Kind::file, H + ROW + "2026-12-22T17:4", true, H + ROW, 15},
      {"torn inside a quoted label", Kind::file, H + ROW + "2026,1.0,SN,LAB,3,\"A,\"\"B", true, H + ROW, 24},
      {"torn header", Kind::file, "time,elap", true, H, 9},
      {"header without its line end", Kind::file, std::string(kHeader), true, H, H.size() - 1},
      {"other header", Kind::file, "time,value\n1,2\n", false, "", 0},
      {"header in other words", Kind::file, "time,elapsed_s,serial\n", false, "", 0},
      {"header with CR LF", Kind::file, std::string(kHeader) + "\r\n" + ROW, false, "", 0},
      {"rows without a header", Kind::file, ROW, false, "", 0},
      {"FIFO", Kind::fifo, "", false, "", 0},
      {"folder", Kind::folder, "", false, "", 0},
      {"locked by another", Kind::locked, H + ROW, false, "", 0},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "rec.csv";
    int holder = -1;
    switch (c.kind) {
      case Kind::missing: break;
      case Kind::file: put(path, c.before); break;
      case Kind::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
      case Kind::folder: fs::create_directory(path); break;
      case Kind::locked:
        put(path, c.before);
        // The lock belongs to this open of the file, not to the process, so open_record_file's own
        // open meets it just as it would another program's.
        holder = ::open(path.c_str(), O_RDONLY);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        break;
    }
    if (c.taken) {
      const OpenedFile f = open_record_file(path);
      EXPECT_GE(f.fd, 0);
      EXPECT_EQ(slurp(path), c.after);
      EXPECT_EQ(f.end, c.after.size());
      // The cut is the length of the unfinished tail: "2026-12-22T17:4" is 15 bytes. A header that
      // lacks its line end is cut whole and written anew, hence H.size() - 1.
      EXPECT_EQ(f.bytes_cut, c.cut);
      // An empty file that already existed is given a header but does not count as created.
      EXPECT_EQ(f.created, c.kind == Kind::missing);
      // The file stays locked while it is open.
      const int other = ::open(path.c_str(), O_RDONLY);
      EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
      ::close(other);
      ::close(f.fd);
    } else {
      try {
        open_record_file(path);
        ADD_FAILURE() << "taken";
      } catch (const OpenError& e) {
        const std::string msg = e.what();
        // The message has to fit on one line and name the file.
        EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
        EXPECT_NE(msg.find(path), std::string::npos) << msg;
      }
      if (c.kind == Kind::file || c.kind == Kind::locked) {
        // A refusal must leave the file byte for byte as it was.
        EXPECT_EQ(slurp(path), c.before);
      }
      if (c.kind == Kind::fifo) {
        EXPECT_TRUE(fs::is_fifo(path));
      }
      if (c.kind == Kind::folder) {
        EXPECT_TRUE(fs::is_empty(path));
      }
    }
    if (holder >= 0) ::close(holder);
  }
}

TEST(OpenRecordFile, RefusesADevice) {
  EXPECT_THROW(open_record_file("/dev/full"), OpenError);
  EXPECT_THROW(open_record_file("/dev/null"), OpenError);
}

// Sets only the time and the channel; the other columns stay at their defaults, so the text fields
// and both values print empty.
Row row_at(std::int64_t unix_s, int channel) {
  Row r;
  r.unix_ns = unix_s * 1'000'000'000;
  r.has_channel = true;
  r.channel = channel;
  return r;
}

// A strftime pattern, in local time: a new name starts a new file with its
// header; a name taken by a folder is a failed write, tried again later.
TEST(FileWriter, NewFileWhenTheNameChanges) {
  const char* tz = getenv("TZ");
  // Copied because the pointer from getenv may no longer hold the old value after setenv.
  const std::string saved = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  TempDir dir;
  FileWriter w(dir / "rec-%Y%m%d.csv");
  const std::int64_t late = 1797983999;  // 2026-12-22T23:59:59Z
  w.open_at(late * 1'000'000'000);
  // A folder under the name for the 24th makes opening that day's file fail.
  fs::create_directory(dir / "rec-20261224.csv");
  // The first row is the last second of the 22nd, the next two open the 23rd, and 86401 seconds
  // later is midnight of the 24th. So three rows can be written and the fourth cannot.
  const Row rows[] = {row_at(late, 1), row_at(late + 1, 2), row_at(late + 2, 3), row_at(late + 86401, 4)};
  EXPECT_EQ(w.write(rows, {}), 3u);
  EXPECT_NE(w.error().find("rec-20261224.csv"), std::string::npos) << w.error();
  w.close();
  const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  const std::string first = slurp(dir / "rec-20261222.csv"), second = slurp(dir / "rec-20261223.csv");
  EXPECT_EQ(first.rfind(H, 0), 0u);
  EXPECT_EQ(second.rfind(H, 0), 0u);
  // One header and one row; the second file has one header and two rows.
  EXPECT_EQ(lines(first), 2);
  EXPECT_EQ(lines(second), 3);
  EXPECT_NE(first.find(",1,,,\n"), std::string::npos);
  EXPECT_NE(second.find(",3,,,\n"), std::string::npos);
  if (tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// A write cut short by the size limit (EFBIG) keeps the whole rows, cuts the
// part row, and the next write goes on at exactly that byte.
TEST(FileWriter, ResumesAtTheLastWholeRow) {
  TempDir dir;
  const std::string path = dir / "rec.csv";
  FileWriter w(path);
  w.open_at(0);
  std::vector<Row> rows;
  for (int i = 1; i <= 4; ++i) rows.push_back(row_at(1797961201, i));
  const std::string one = "2026-12-22T17:40:01.000Z,0.000,,,1,,,\n";

  struct sigaction ignore {}, old {};
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which the
  // writer can report.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // A row here is 38 bytes, so the limit lies 57 bytes past the header: row 1 fits and row 2
  // breaks off after 19 bytes. Only the soft limit is lowered, because an unprivileged process
  // could not raise the hard one again.
  small.rlim_cur = H.size() + one.size() * 3 / 2;  // room for one row and a half
  setrlimit(RLIMIT_FSIZE, &small);
  const std::size_t first = w.write(rows, {});
  // Lifted before the checks, so that the second write has room.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_EQ(first, 1u);
  EXPECT_NE(w.error().find("File too large"), std::string::npos) << w.error();
  EXPECT_EQ(slurp(path), H + one);
  // write() returned the number of rows that are whole in the file, so the caller goes on from
  // that index; passing all the rows again would store row 1 twice.
  EXPECT_EQ(w.write(std::span(rows).subspan(first), {}), 3u);
  EXPECT_TRUE(w.close());
  const std::string text = slurp(path);
  // The header and four rows, none lost or doubled; the last line must be channel 4's.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  EXPECT_EQ(text.substr(text.size() - one.size()), "2026-12-22T17:40:01.000Z,0.000,,,4,,,\n");
}

}  // namespace
}  // namespace record
