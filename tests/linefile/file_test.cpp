// Opening a line file: what is taken, what is cut, what is refused and left
// as it was; and the writer's files by name and after a failed write. A kind
// of file of the tests' own, so that every message shows it takes the
// kind's words.
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "file_writer.h"
#include "files.h"
#include "line_file.h"

namespace linefile {
namespace {

namespace fs = std::filesystem;

const FileKind kind{"time,channel,value", "write to", "line", "lines"};
const std::string header = kind.header + "\n";
const std::string line = "2026-12-22T17:40:01.123Z,3,295.5\n";

using testing_support::TempDir;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Field FIELD (0-based) of each line after the header.
std::vector<std::string> fields(const std::string& text, std::size_t field) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  std::getline(in, l);
  while (std::getline(in, l)) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < field; ++i) at = l.find(',', at) + 1;
    out.push_back(l.substr(at, l.find(',', at) - at));
  }
  return out;
}

enum class Kind { missing, file, fifo, folder, locked, symlink, others };

struct OpenCase {
  const char* what;
  Kind kind;
  std::string before;  // the file's text (for a symlink: its target's)
  bool taken;
  std::string after;  // taken: the file then; refused: it stays BEFORE
  std::uint64_t cut;
};

TEST(OpenLineFile, TakesCutsOrRefuses) {
  const OpenCase cases[] = {
      {"new", Kind::missing, "", true, header, 0},
      {"empty", Kind::file, "", true, header, 0},
      {"same header", Kind::file, header, true, header, 0},
      {"same header and lines", Kind::file, header + line + line, true, header + line + line, 0},
      {"torn last line", Kind::file, header + line + "2026-12-22T17:4", true, header + line, 15},
      {"torn inside a quoted field", Kind::file, header + line + "2026,3,\"A,\"\"B", true, header + line, 13},
      {"torn header", Kind::file, "time,chan", true, header, 9},
      {"header without its line end", Kind::file, kind.header, true, header, header.size() - 1},
      {"other header", Kind::file, "time,value\n1,2\n", false, "", 0},
      {"header in other words", Kind::file, "time,channel\n", false, "", 0},
      {"header with CR LF", Kind::file, kind.header + "\r\n" + line, false, "", 0},
      {"lines without a header", Kind::file, line, false, "", 0},
      {"FIFO", Kind::fifo, "", false, "", 0},
      {"folder", Kind::folder, "", false, "", 0},
      {"locked by another", Kind::locked, header + line, false, "", 0},
      {"a symbolic link to a file of the kind", Kind::symlink, header + line, false, "", 0},
      {"a file of the kind of another user", Kind::others, header + line, false, "", 0},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.kind == Kind::others && geteuid() != 0) continue;  // only root can give a file away
    TempDir dir;
    const std::string path = dir / "lines.csv";
    int holder = -1;
    switch (c.kind) {
      case Kind::missing: break;
      case Kind::file: put(path, c.before); break;
      case Kind::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
      case Kind::folder: fs::create_directory(path); break;
      case Kind::locked:
        put(path, c.before);
        holder = ::open(path.c_str(), O_RDONLY);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        break;
      case Kind::symlink:
        put(dir / "theirs.csv", c.before);
        ASSERT_EQ(symlink("theirs.csv", path.c_str()), 0);
        break;
      case Kind::others:
        put(path, c.before);
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        break;
    }
    if (c.taken) {
      const OpenedFile f = open_line_file(path, kind);
      EXPECT_GE(f.fd, 0);
      EXPECT_EQ(slurp(path), c.after);
      EXPECT_EQ(f.end, c.after.size());
      EXPECT_EQ(f.bytes_cut, c.cut);
      EXPECT_EQ(f.created, c.kind == Kind::missing);
      // The file stays locked while it is open.
      const int other = ::open(path.c_str(), O_RDONLY);
      EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
      ::close(other);
      ::close(f.fd);
    } else {
      try {
        open_line_file(path, kind);
        ADD_FAILURE() << "taken";
      } catch (const OpenError& e) {
        const std::string msg = e.what();
        EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
        EXPECT_NE(msg.find(path), std::string::npos) << msg;
      }
      if (c.kind == Kind::file || c.kind == Kind::locked || c.kind == Kind::others) {
        EXPECT_EQ(slurp(path), c.before);
      }
      if (c.kind == Kind::symlink) {
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(slurp(dir / "theirs.csv"), c.before);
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

TEST(OpenLineFile, RefusesADevice) {
  EXPECT_THROW(open_line_file("/dev/full", kind), OpenError);
  EXPECT_THROW(open_line_file("/dev/null", kind), OpenError);
}

// Each refusal names the file and the reason, and ends with what to do, in
// the kind's words.
TEST(OpenLineFile, RefusalSaysWhatToDo) {
  TempDir dir;
  const std::string d = dir / "";
  put(d + "plain", "x");
  put(d + "other.csv", "when,what\n");
  mkfifo((d + "fifo").c_str(), 0600);
  fs::create_directory(d + "folder");
  symlink("other.csv", (d + "link.csv").c_str());
  const bool root = geteuid() == 0;
  if (root) {
    put(d + "nobodys.csv", header);
    chown((d + "nobodys.csv").c_str(), 65534, 65534);
  } else {
    put(d + "readonly.csv", header);
    chmod((d + "readonly.csv").c_str(), 0444);
  }
  const struct {
    std::string path;
    std::string message;  // after "cannot write to 'PATH': "
  } cases[] = {
      {d + "nodir/x.csv", "the folder '" + d + "nodir' does not exist; create it (mkdir -p '" + d +
                              "nodir') or give a path in a folder that does"},
      {d + "no/such/dir/x.csv", "the folder '" + d + "no/such/dir' does not exist; create it (mkdir -p '" + d +
                                    "no/such/dir') or give a path in a folder that does"},
      {d + "plain/x.csv", "'" + d + "plain' is not a folder; give a path through folders only"},
      {d + "folder", "it is a folder; give the name of a file in it"},
      {d + "fifo", "it is a FIFO, not a regular file; give the name of a regular file"},
      {d + "link.csv",
       "it is a symbolic link to 'other.csv', which is never followed; give the path of the file itself"},
      {d + "other.csv", "its first line is not the header \"time,channel,value\"; write to a new file"},
      {"/dev/full", "it is a device, not a regular file; give the name of a regular file"},
      {root ? d + "nobodys.csv" : "",
       "it belongs to user 'nobody', and this program runs as 'root'; write to a file of your own"},
      // Root may write to any file: only another user sees this one.
      {root ? "" : d + "readonly.csv", "no permission to write to it (as user '" +
                                           std::string(getpwuid(geteuid())->pw_name) +
                                           "'); write to a file that user may write, or give it write permission"},
  };
  for (const auto& c : cases) {
    if (c.path.empty()) continue;
    try {
      open_line_file(c.path, kind);
      ADD_FAILURE() << c.path << " taken";
    } catch (const OpenError& e) {
      EXPECT_EQ(e.what(), "cannot write to '" + c.path + "': " + c.message);
      EXPECT_EQ(e.head(), "cannot write to '" + c.path + "'");
      EXPECT_EQ(e.path(), c.path);
    }
  }
  EXPECT_FALSE(fs::exists(d + "nodir"));
}

// What the C library does not know stays in the name as it stands; a start
// warns of it, each conversion once.
TEST(FileWriter, UnknownConversions) {
  const struct {
    const char* pattern;
    std::vector<std::string> unknown;
  } cases[] = {
      {"rec.csv", {}},          {"cooldown-%Y%m%d.csv", {}},
      {"%F/%H-%M-%S.csv", {}},  {"%-d%_5H%Ey%Oy%^a%%Q.csv", {}},  // flags, width and modifiers; %% is a %
      {"rec-%Q.csv", {"%Q"}},   {"rec-%5Q-%J-%Q.csv", {"%5Q", "%J", "%Q"}},
      {"rec-%EQ.csv", {"%EQ"}}, {"rec-%", {"%"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unknown_conversions(c.pattern), c.unknown) << c.pattern;
    EXPECT_EQ(pattern_warnings(c.pattern).size(), c.unknown.size()) << c.pattern;
  }
}

// One line: its time (which names its file) and a channel to tell it by.
struct At {
  std::int64_t unix_s;
  int channel;
};

// Lines of the form "SECOND,CHANNEL,v".
class TestLines final : public Lines {
 public:
  explicit TestLines(std::span<const At> at) : at_(at) {}
  std::size_t count() const override { return at_.size(); }
  std::int64_t unix_ns(std::size_t i) const override { return at_[i].unix_s * 1'000'000'000; }
  void append(std::string& out, std::size_t i) override {
    out += std::to_string(at_[i].unix_s) + "," + std::to_string(at_[i].channel) + ",v\n";
  }

 private:
  std::span<const At> at_;
};

std::size_t write_lines(FileWriter& w, std::span<const At> at) {
  TestLines lines(at);
  return w.write(lines);
}

// The time zone for names in local time, for one test.
class Zone {
 public:
  explicit Zone(const char* tz) {
    const char* was = getenv("TZ");
    had_ = was != nullptr;
    if (had_) saved_ = was;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

// A strftime pattern, in local time: a new name starts a new file with its
// header; a name taken by a folder is a failed write, tried again later.
TEST(FileWriter, NewFileWhenTheNameChanges) {
  Zone utc("UTC");
  TempDir dir;
  FileWriter w(dir / "rec-%Y%m%d.csv", kind);
  const std::int64_t late = 1797983999;  // 2026-12-22T23:59:59Z
  w.open_at(late * 1'000'000'000);
  fs::create_directory(dir / "rec-20261224.csv");
  const At at[] = {{late, 1}, {late + 1, 2}, {late + 2, 3}, {late + 86401, 4}};
  EXPECT_EQ(write_lines(w, at), 3u);
  EXPECT_NE(w.error().find("rec-20261224.csv"), std::string::npos) << w.error();
  w.close();
  const std::string first = slurp(dir / "rec-20261222.csv"), second = slurp(dir / "rec-20261223.csv");
  EXPECT_EQ(first.rfind(header, 0), 0u);
  EXPECT_EQ(second.rfind(header, 0), 0u);
  EXPECT_EQ(fields(first, 1), (std::vector<std::string>{"1"}));
  EXPECT_EQ(fields(second, 1), (std::vector<std::string>{"2", "3"}));
}

// A file a second: a name that cannot be opened keeps its lines only while
// it is the newest name; once a later one has lines they go into that file,
// in order, and the note says so. Later names are not held up.
TEST(FileWriter, ABadNameHoldsNothingUp) {
  Zone utc("UTC");
  TempDir dir;
  const std::int64_t t = 1797961201;  // 2026-12-22T17:40:01Z
  FileWriter w(dir / "rec-%H%M%S.csv", kind);
  w.open_at(t * 1'000'000'000);
  const std::string not_ours = "when,what\n1,2\n";
  put(dir / "rec-174002.csv", not_ours);
  fs::create_directory(dir / "rec-174004.csv");
  const At first[] = {{t, 1}, {t + 1, 2}, {t + 1, 3}};
  EXPECT_EQ(write_lines(w, first), 1u);  // the bad name is the newest: its lines wait
  EXPECT_TRUE(w.take_notes().empty());
  const At later[] = {{t + 1, 2}, {t + 1, 3}, {t + 2, 4}, {t + 3, 5}, {t + 4, 6}, {t + 5, 7}};
  EXPECT_EQ(write_lines(w, later), 6u);
  EXPECT_TRUE(w.close());

  EXPECT_EQ(slurp(dir / "rec-174002.csv"), not_ours);
  EXPECT_EQ(fields(slurp(dir / "rec-174001.csv"), 1), (std::vector<std::string>{"1"}));
  EXPECT_EQ(fields(slurp(dir / "rec-174003.csv"), 1), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(fields(slurp(dir / "rec-174005.csv"), 1), (std::vector<std::string>{"5", "6"}));
  EXPECT_EQ(fields(slurp(dir / "rec-174006.csv"), 1), (std::vector<std::string>{"7"}));
  const auto notes = w.take_notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0],
            "cannot write to '" + (dir / "rec-174002.csv") +
                "': its first line is not the header \"time,channel,value\"; write to a new file; 2 lines "
                "for it went to the next file");
  EXPECT_EQ(notes[1], "cannot write to '" + (dir / "rec-174004.csv") +
                          "': it is a folder; give the name of a file in it; 1 line for it went to the next file");
  EXPECT_EQ(w.lines_lost(), 0u);
}

// A write cut short by the size limit (EFBIG) keeps the whole lines, cuts
// the part line, and the next write goes on at exactly that byte.
TEST(FileWriter, ResumesAtTheLastWholeLine) {
  TempDir dir;
  const std::string path = dir / "lines.csv";
  FileWriter w(path, kind);
  w.open_at(0);
  std::vector<At> at;
  for (int i = 1; i <= 4; ++i) at.push_back({1797961201, i});
  const std::string one = "1797961201,1,v\n";

  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = header.size() + one.size() * 3 / 2;  // room for one line and a half
  setrlimit(RLIMIT_FSIZE, &small);
  const std::size_t first = write_lines(w, at);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_EQ(first, 1u);
  EXPECT_NE(w.error().find("File too large"), std::string::npos) << w.error();
  EXPECT_EQ(slurp(path), header + one);
  EXPECT_EQ(write_lines(w, std::span(at).subspan(first)), 3u);
  EXPECT_TRUE(w.close());
  EXPECT_EQ(fields(slurp(path), 1), (std::vector<std::string>{"1", "2", "3", "4"}));
}

}  // namespace
}  // namespace linefile
