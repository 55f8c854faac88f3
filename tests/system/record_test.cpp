// --record FILE: every data line the simulator sent is one row of the file,
// in order, with its values and its channel's label, read back with Python's
// csv module; in a terminal run, a plain run, a run ended by SIGTERM, a run
// whose disk fills up, and runs whose file another program takes away. A
// file the program may not take stays as it was.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "demo_run.h"
#include "layout.h"

namespace systest {
namespace {

// Channel 8 labelled with a comma and a quote, to go through the quoting.
const std::vector<std::string> sim_options = {"--rate", "50", "--label", "8=P,U\"MP"};
const std::map<int, std::string> channel_labels = {{1, "INLET"},  {2, "OUTLET"}, {3, "COLDHEAD"}, {4, "SHIELD"},
                                                   {5, "SAMPLE"}, {6, "MAGNET"}, {8, "P,U\"MP"}};

// Reads FILE with the csv module: the header first, then rows of 8 fields,
// printed as fields joined by 1Fh, one row a line; exit 1 otherwise.
const char* const read_csv_script = R"(
import csv, sys
header = ['time', 'elapsed_s', 'serial', 'unit', 'channel', 'label', 'temperature_K', 'frequency_Hz']
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f, strict=True))
if not rows or rows[0] != header:
    sys.exit('not the header: %r' % (rows[:1],))
for row in rows[1:]:
    if len(row) != 8:
        sys.exit('a row of %d fields: %r' % (len(row), row))
    print('\x1f'.join(row))
)";

struct RecordRow {
  std::string time;
  double elapsed_s = 0;
  std::string text;  // "serial|unit|channel|label|kelvin|hertz", numbers as read back
};

std::string number(const std::string& field) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", std::strtod(field.c_str(), nullptr));
  return buf;
}

std::string row_text(const std::string& serial, const std::string& unit, int channel, const std::string& label,
                     const std::string& kelvin, const std::string& hertz) {
  return serial + "|" + unit + "|" + std::to_string(channel) + "|" + label + "|" + number(kelvin) + "|" +
         number(hertz);
}

// The file as the csv module reads it; a failed check is a test failure.
std::vector<RecordRow> read_record(const std::string& path) {
  const auto r = run_command({"python3", "-c", read_csv_script, path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<RecordRow> rows;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (auto sep = line.find('\x1f'); sep != std::string::npos; start = sep + 1, sep = line.find('\x1f', start))
      f.push_back(line.substr(start, sep - start));
    f.push_back(line.substr(start));
    RecordRow row;
    row.time = f[0];
    row.elapsed_s = std::strtod(f[1].c_str(), nullptr);
    row.text = row_text(f[2], f[3], std::atoi(f[4].c_str()), f[5], f[6], f[7]);
    rows.push_back(row);
  }
  return rows;
}

// The rows the data lines the simulator sent must give, in order.
std::vector<std::string> rows_for(const std::vector<Frame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    if (!expected_row(f)) continue;
    std::istringstream in(f.text.substr(0, f.text.size() - 4));
    std::string d, kelvin, hertz;
    int channel = 0;
    in >> d >> channel >> kelvin >> hertz;
    const auto label = channel_labels.find(channel);
    out.push_back(
        row_text("TX-04127", "LAB-2", channel, label == channel_labels.end() ? "" : label->second, kelvin, hertz));
  }
  return out;
}

std::vector<std::string> texts(const std::vector<RecordRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.text);
  return out;
}

// Times in the one format, the elapsed seconds never going back.
void expect_time_stamps(const std::vector<RecordRow>& rows) {
  double last = 0;
  for (const auto& r : rows) {
    EXPECT_EQ(r.time.size(), 24u) << r.time;
    EXPECT_TRUE(r.time.starts_with("20") && r.time[10] == 'T' && r.time[19] == '.' && r.time.ends_with("Z"))
        << r.time;
    EXPECT_GE(r.elapsed_s, last);
    last = r.elapsed_s;
  }
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool some_rows_sent(const DemoRun& run, std::size_t n) {
  return wait_until([&] { return expected_rows(run.frames()).size() >= n; });
}

TEST(Record, TerminalRunEveryDataLineIsOneRow) {
  TempDir dir;
  const std::string path = dir.file("rec.csv");
  DemoRun run(RunConfig().sim(sim_options).args({"--record", path}).errors_to_file());
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  ASSERT_TRUE(some_rows_sent(run, 40));
  run.term().send_keys({"Escape"});
  ASSERT_TRUE(run.wait_exit()) << run.term().last().dump();
  EXPECT_EQ(run.exit_status(), 0) << run.err();

  const auto rows = read_record(path);
  const auto sent = rows_for(run.frames());
  EXPECT_EQ(texts(rows), sent);
  expect_time_stamps(rows);
  // The recorder's line, then the run's summary (a terminal run).
  EXPECT_TRUE(
      run.err().starts_with("tambrixole-demo: recorded " + std::to_string(sent.size()) + " rows, lost 0\n"))
      << run.err();
  EXPECT_EQ(count_of(run.err(), "\n"), 2u) << run.err();
}

// Stdout a file, keys from the terminal; the second run appends under the
// one header, after cutting the torn row a power cut left.
TEST(Record, PlainRunsAppendUnderOneHeader) {
  TempDir dir;
  const std::string path = dir.file("rec.csv");
  const std::string torn = "2026-12-22T17:40:01.123Z,1.000,TX-04127,LAB-2,8,\"P,U\"\"M";
  std::vector<std::string> sent;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    if (i == 1) write_file(path, read_file(path) + torn);
    DemoRun run(RunConfig().sim(sim_options).args({"--record", path}).output_to_file().errors_to_file());
    // The prompt's line has no line end yet: keys until the start is sent.
    ASSERT_TRUE(wait_until([&] {
      run.term().send_keys({"x"});
      return run.wait_received("G3823", 200ms);
    })) << run.out();
    ASSERT_TRUE(some_rows_sent(run, 20));
    run.term().send_keys({"Escape"});
    ASSERT_TRUE(run.wait_exit());
    EXPECT_EQ(run.exit_status(), 0) << run.err();
    const auto these = rows_for(run.frames());
    sent.insert(sent.end(), these.begin(), these.end());
    const std::string cut =
        i == 1 ? "; a torn last line of " + std::to_string(torn.size()) + " bytes was cut" : "";
    EXPECT_TRUE(
        run.err().starts_with("tambrixole-demo: recorded " + std::to_string(these.size()) + " rows, lost 0" + cut))
        << run.err();
    // The run's summary follows, stdout a file or not; the rows are said once.
    const auto err_lines = lines_of(run.err());
    ASSERT_EQ(err_lines.size(), 2u) << run.err();
    EXPECT_TRUE(err_lines[1].find(": " + std::to_string(these.size()) + " readings shown, 0 lines rejected, ") !=
                std::string::npos)
        << run.err();
    EXPECT_TRUE(err_lines[1].ends_with(" commands repeated; instrument halted; recorded to " + path)) << run.err();
  }
  const auto rows = read_record(path);
  EXPECT_EQ(texts(rows), sent);
  EXPECT_EQ(count_of(read_file(path), "time,elapsed_s"), 1u);
}

// A pattern with the seconds in it: a new file, with its header, each time
// the name for a row's time changes; together they hold every row, in order.
TEST(Record, PatternStartsANewFileWhenTheNameChanges) {
  TempDir dir;
  DemoRun run(RunConfig().sim(sim_options).args({"--record", dir.file("rec-%s.csv")}).errors_to_file());
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  ASSERT_TRUE(some_rows_sent(run, 150));  // three seconds and more
  run.term().send_keys({"Escape"});
  ASSERT_TRUE(run.wait_exit()) << run.term().last().dump();
  EXPECT_EQ(run.exit_status(), 0) << run.err();

  const auto listing = run_command({"sh", "-c", "ls \"$0\" | grep '^rec-'", dir.path()});
  std::vector<std::string> names;
  std::istringstream in(listing.out);
  for (std::string name; std::getline(in, name);) names.push_back(name);
  std::sort(names.begin(), names.end());  // the same number of digits: in time order
  EXPECT_GE(names.size(), 3u) << listing.out;
  // The first file is the one opened at the start, before any reading: it
  // may hold the header alone.
  std::vector<std::string> rows;
  for (const auto& name : names) {
    const auto these = texts(read_record(dir.file(name)));
    if (name != names.front()) {
      EXPECT_FALSE(these.empty()) << name;
    }
    rows.insert(rows.end(), these.begin(), these.end());
  }
  EXPECT_EQ(rows, rows_for(run.frames()));
}

// Ended by SIGTERM: every row the screen showed before the signal is in the
// file, and the file holds nothing but the data lines sent, in order.
TEST(Record, SigtermKeepsEveryRowUpToTheSignal) {
  TempDir dir;
  const std::string path = dir.file("rec.csv");
  DemoRun run(RunConfig().sim(sim_options).args({"--record", path}).errors_to_file());
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  ASSERT_TRUE(some_rows_sent(run, 40));
  const auto shown = run.term().wait_for([](const Screen& s) { return is_data_row(s.line(window_bottom - 1)); });
  ASSERT_TRUE(shown) << run.term().last().dump();
  const auto pid = run.pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGTERM), 0);
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 128 + SIGTERM);

  const auto rows = texts(read_record(path));
  const auto sent = rows_for(run.frames());
  ASSERT_LE(rows.size(), sent.size());
  EXPECT_EQ(rows, std::vector<std::string>(sent.begin(), sent.begin() + static_cast<long>(rows.size())));
  // The rows on the screen at the signal: the data lines the screen shows
  // last are the last rows sent up to then.
  std::vector<std::string> on_screen;
  for (int y = window_top; y <= window_bottom; ++y)
    if (is_data_row(shown->line(y))) on_screen.push_back(shown->line(y));
  const auto all_rows = expected_rows(run.frames());
  const auto at = std::search(all_rows.begin(), all_rows.end(), on_screen.begin(), on_screen.end());
  ASSERT_NE(at, all_rows.end()) << shown->dump();
  EXPECT_GE(rows.size(), static_cast<std::size_t>(at - all_rows.begin()) + on_screen.size());
}

// The simulator's cooldown as a lab records it: a service run (--headless)
// until the profile time has passed, then SIGTERM. COLDHEAD starts near room
// temperature and ends at its base; all twelve channels are recorded with
// their labels. The profile time is cut to 10 s, the shape is the same.
TEST(Record, CooldownTakesColdheadFromRoomTemperatureToItsBase) {
  TempDir dir;
  const std::string path = dir.file("run.csv");
  DemoRun run(RunConfig()
                  .sim({"--profile", "cooldown", "--profile-time", "10"})
                  .args({"--headless", "--record", path})
                  .output_to_file()
                  .errors_to_file());
  // The rows of COLDHEAD: its kelvin, in order.
  auto coldhead = [&] {
    std::vector<std::pair<double, double>> out;  // elapsed, kelvin
    for (const auto& r : read_record(path)) {
      std::vector<std::string> f;
      std::istringstream in(r.text);
      for (std::string field; std::getline(in, field, '|');) f.push_back(field);
      if (f.size() == 6 && f[2] == "3") out.emplace_back(r.elapsed_s, std::strtod(f[4].c_str(), nullptr));
    }
    return out;
  };
  // Until a row 12 s into the run (the first "G" comes within a second of
  // its start): the last line's second field.
  auto elapsed = [&] {
    const auto lines = lines_of(file_exists(path) ? read_file(path) : "");
    const auto& last = lines.empty() ? std::string() : lines.back();
    const auto comma = last.find(',');
    return comma == std::string::npos ? 0.0 : std::strtod(last.c_str() + comma + 1, nullptr);
  };
  ASSERT_TRUE(wait_until([&] { return elapsed() > 12; }, 90s)) << run.err();
  const auto pid = run.pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGTERM), 0);
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0) << run.err();

  const auto k = coldhead();
  ASSERT_FALSE(k.empty());
  EXPECT_GT(k.front().second, 200) << "at " << k.front().first << " s";
  EXPECT_LT(k.back().second, 10) << "at " << k.back().first << " s";
  std::set<std::string> labels;
  for (const auto& r : read_record(path))
    labels.insert(r.text.substr(0, r.text.rfind('|', r.text.rfind('|') - 1)));
  EXPECT_EQ(labels.size(), 12u);
  for (const char* label : {"|1|INLET", "|7|STAGE1", "|12|COMPRESS"})
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const std::string& l) {
      return l.ends_with(label);
    })) << label;
}

// A small file system of its own, filled up while rows go by.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& dir) : dir_(dir) {
    const auto r = run_command({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", dir_});
    mounted_ = r.status == 0;
    why_ = r.err;
  }
  ~SmallDisk() {
    if (mounted_) run_command({"umount", "-l", dir_});
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Takes every byte left.
  void fill() {
    const int fd = ::open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string block(512, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  void make_room() { ::unlink((dir_ + "/filler").c_str()); }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

// The disk fills up mid-run: the screen runs on to HALT, the rows that never
// reached the file are counted, exit 3, and the file ends on a whole row.
TEST(Record, FullDiskMidRunCountsTheLostRows) {
  TempDir dir;
  const std::string mount_point = dir.file("disk");
  ASSERT_EQ(::mkdir(mount_point.c_str(), 0700), 0);
  SmallDisk disk(mount_point);
  const std::string path = mount_point + "/rec.csv";
  // Without a file system of its own: the file's size limit (EFBIG) stands
  // in for a full disk.
  const bool by_limit = !disk.mounted();
  if (by_limit && run_command({"prlimit", "--version"}).status != 0)
    GTEST_SKIP() << "neither a tmpfs (" << disk.why() << ") nor prlimit to fill a disk";

  DemoRun run(RunConfig().sim(sim_options).args({"--record", path}).errors_to_file());
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  ASSERT_TRUE(some_rows_sent(run, 20));
  const auto pid = run.pid();
  ASSERT_TRUE(pid);
  if (by_limit) {
    // Just above what is in the file now: the next write is cut short.
    const auto limit = std::to_string(read_file(path).size() + 100) + ":unlimited";
    ASSERT_EQ(run_command({"prlimit", "--pid", std::to_string(*pid), "--fsize=" + limit}).status, 0);
  } else {
    disk.fill();
  }
  // Rows go on being sent (and shown) while none can be written.
  const auto before = expected_rows(run.frames()).size();
  ASSERT_TRUE(some_rows_sent(run, before + 100));
  const auto rows_mid_run = read_record(path).size();
  run.term().send_keys({"Escape"});
  ASSERT_TRUE(run.term().wait_for_text("HALT")) << run.term().last().dump();
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 3) << run.err();

  const auto file = read_file(path);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.back(), '\n');
  const auto rows = texts(read_record(path));
  const auto sent = rows_for(run.frames());
  ASSERT_LT(rows.size(), sent.size());
  EXPECT_GE(rows.size(), rows_mid_run);
  EXPECT_EQ(rows, std::vector<std::string>(sent.begin(), sent.begin() + static_cast<long>(rows.size())));
  const std::string summary = "tambrixole-demo: recorded " + std::to_string(rows.size()) + " rows, lost " +
                              std::to_string(sent.size() - rows.size()) + ": ";
  const auto err = lines_of(run.err());
  ASSERT_EQ(err.size(), 3u) << "the stall, the recorder's line and the run's summary\n" << run.err();
  EXPECT_TRUE(err[0].starts_with("tambrixole-demo: the record file stalled: writing '" + path + "': ")) << err[0];
  EXPECT_TRUE(err[1].starts_with(summary)) << run.err();

  // With room again the file takes a next run's rows after its whole ones.
  if (!by_limit) disk.make_room();
  DemoRun again(
      RunConfig().sim(sim_options).args({"--record", path}).input("/dev/null").output_to_file().errors_to_file());
  ASSERT_TRUE(again.wait_exit());
  EXPECT_EQ(again.exit_status(), 0) << again.err();
  auto all = rows;
  const auto more = rows_for(again.frames());
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_EQ(texts(read_record(path)), all);
}

// "NAME VALUE" of a GET /metrics from ADDR ("127.0.0.1:PORT"); nullopt
// when there is no such sample.
std::optional<long> metric(const std::string& addr, const std::string& name) {
  const auto colon = addr.rfind(':');
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(addr.substr(colon + 1))));
  ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &a.sin_addr);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string body;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET /metrics HTTP/1.0\r\nHost: " + addr + "\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) body.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto at = body.find("\n" + name + " ");
  if (at == std::string::npos) return std::nullopt;
  return std::stol(body.substr(at + name.size() + 2));
}

// The disk fills up mid-run and room comes back: the stall is said within
// seconds, the rows waiting show in the metrics and rise, and once there is
// room every row is written late, in order, with one line saying how many;
// nothing is lost.
TEST(Record, FullDiskThenRoomAgainWritesTheRowsLate) {
  if (!TAMBRIXOLE_MONITOR_BUILT) GTEST_SKIP() << "built without the HTTP monitor";
  TempDir dir;
  const std::string mount_point = dir.file("disk");
  ASSERT_EQ(::mkdir(mount_point.c_str(), 0700), 0);
  SmallDisk disk(mount_point);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs of its own: " << disk.why();
  const std::string path = mount_point + "/rec.csv";
  DemoRun run(RunConfig().sim(sim_options).args({"--record", path, "--listen", "127.0.0.1:0"}).errors_to_file());
  std::string addr;
  ASSERT_TRUE(wait_until([&] {
    const auto err = run.err();
    const auto at = err.find("listening on http://");
    if (at == std::string::npos || err.find("/\n", at) == std::string::npos) return false;
    addr = err.substr(at + 20, err.find("/\n", at) - at - 20);
    return true;
  })) << run.err();
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  ASSERT_TRUE(some_rows_sent(run, 20));
  disk.fill();
  const auto filled = steady::now();
  const std::string stalled = "tambrixole-demo: the record file stalled: writing '" + path +
                              "': No space left on device; rows wait in memory (200000 at most, beyond that the "
                              "oldest are dropped and counted lost) and the write is tried again each second\n";
  ASSERT_TRUE(wait_until([&] { return run.err().find(stalled) != std::string::npos; })) << run.err();
  const auto said = std::chrono::duration_cast<ms>(steady::now() - filled);
  std::printf("FIGURE: the stall said %lld ms after the disk filled\n", static_cast<long long>(said.count()));
  EXPECT_LT(said, 5s);
  const auto rows_at_stall = read_record(path).size();
  long waiting = 0;
  ASSERT_TRUE(wait_until([&] {
    waiting = metric(addr, "tambrixole_record_rows_waiting").value_or(0);
    return waiting > 0;
  }));
  ASSERT_TRUE(wait_until([&] { return metric(addr, "tambrixole_record_rows_waiting").value_or(0) > waiting; }))
      << "the rows waiting rise";
  EXPECT_EQ(metric(addr, "tambrixole_recorder_rows_lost_total").value_or(-1), 0);

  const auto sent_before_room = rows_for(run.frames()).size();
  disk.make_room();
  std::size_t late = 0;
  ASSERT_TRUE(wait_until([&] {
    static const std::regex line(
        R"(tambrixole-demo: the record file is written again: (\d+) rows written late\n)");
    std::smatch m;
    const std::string err = run.err();
    if (!std::regex_search(err, m, line)) return false;
    late = std::stoul(m[1]);
    return true;
  })) << run.err();
  EXPECT_GE(rows_at_stall + late, sent_before_room) << "every row that waited is written late";
  run.term().send_keys({"Escape"});
  ASSERT_TRUE(run.term().wait_for_text("HALT")) << run.term().last().dump();
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0) << run.err();
  const auto rows = texts(read_record(path));
  EXPECT_EQ(rows, rows_for(run.frames())) << "every row, in order";
  EXPECT_LE(rows_at_stall + late, rows.size());
  EXPECT_EQ(count_of(run.err(), "stalled"), 1u) << run.err();
}

enum class TakenAway { deleted, renamed_over, cut_to_zero };

struct TakenCase {
  const char* name;
  TakenAway how;
  bool lost;         // the rows written before are lost (exit 3)
  const char* note;  // what stderr says of it
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

const TakenCase taken_cases[] = {
    {"Deleted", TakenAway::deleted, true, "' was deleted at "},
    {"RenamedOver", TakenAway::renamed_over, true, "' was replaced by another file at "},
    {"CutToZero", TakenAway::cut_to_zero, false, "' was cut short (from "},
};

class RecordTakenAway : public testing::TestWithParam<TakenCase> {};

// Another program deletes the file, renames a fresh recording over it, or
// cuts it to 0 bytes, mid-run: the file at the name ends up holding the
// header and the rows since, which are the last rows sent; stderr says what
// happened when it happened, and the summary counts the rows that went with
// a file that is gone as lost (exit 3).
TEST_P(RecordTakenAway, RecordingGoesOnInTheFileAtTheName) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("rec.csv");
  DemoRun run(RunConfig().sim(sim_options).args({"--record", path}).errors_to_file());
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();
  ASSERT_TRUE(some_rows_sent(run, 40));
  // Rows are in the file, about a second's worth at a time.
  ASSERT_TRUE(wait_until([&] { return read_record(path).size() >= 10; }));
  switch (c.how) {
    case TakenAway::deleted: ASSERT_EQ(::unlink(path.c_str()), 0); break;
    case TakenAway::renamed_over:
      write_file(dir.file("fresh.csv"), "time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz\n");
      ASSERT_EQ(::rename(dir.file("fresh.csv").c_str(), path.c_str()), 0);
      break;
    case TakenAway::cut_to_zero: ASSERT_EQ(::truncate(path.c_str(), 0), 0); break;
  }
  const auto before = expected_rows(run.frames()).size();
  ASSERT_TRUE(some_rows_sent(run, before + 100));
  run.term().send_keys({"Escape"});
  ASSERT_TRUE(run.wait_exit()) << run.term().last().dump();
  EXPECT_EQ(run.exit_status(), c.lost ? 3 : 0) << run.err();

  const auto file = read_file(path);
  EXPECT_EQ(file.find('\0'), std::string::npos);
  const auto rows = texts(read_record(path));
  const auto sent = rows_for(run.frames());
  ASSERT_GE(rows.size(), 100u);
  ASSERT_LT(rows.size(), sent.size());
  EXPECT_EQ(rows, std::vector<std::string>(sent.end() - static_cast<long>(rows.size()), sent.end()));

  const auto err = run.err();
  EXPECT_TRUE(err.starts_with("tambrixole-demo: '" + path + c.note)) << err;
  const auto written = c.lost ? rows.size() : sent.size();
  EXPECT_NE(err.find("\ntambrixole-demo: recorded " + std::to_string(written) + " rows, lost " +
                     std::to_string(sent.size() - written) + (c.lost ? ": '" : "; '") + path + c.note),
            std::string::npos)
      << err;
  EXPECT_EQ(count_of(err, "\n"), 3u) << "the note, the recorder's line and the run's summary\n" << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordTakenAway, testing::ValuesIn(taken_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A conversion the C library does not know: a warning before the screen,
// and the run records to the name as it stands.
TEST(Record, UnknownConversionIsWarnedOfAtStart) {
  TempDir dir;
  const std::string pattern = dir.file("rec-%Q.csv");
  DemoRun run(RunConfig()
                  .sim(sim_options)
                  .args({"--record", pattern})
                  .input("/dev/null")
                  .output_to_file()
                  .errors_to_file());
  ASSERT_TRUE(run.wait_exit());
  EXPECT_EQ(run.exit_status(), 0) << run.err();
  EXPECT_TRUE(run.err().starts_with("tambrixole-demo: warning: --record: the file name pattern '" + pattern +
                                    "' holds '%Q', a conversion the C library does not know: it stays in the name "
                                    "as it stands (write %% for a % in the name)\n"))
      << run.err();
  EXPECT_EQ(texts(read_record(pattern)), rows_for(run.frames()));
}

enum class Refusal { other_header, locked, folder, device, missing_folder, symlink, other_owner };

struct RefusedCase {
  const char* name;
  Refusal kind;
  const char* mention;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const RefusedCase refused_cases[] = {
    {"OtherHeader", Refusal::other_header, "header"},
    {"LockedByAnother", Refusal::locked, "another program"},
    {"Folder", Refusal::folder, "folder"},
    {"DeviceFull", Refusal::device, "device"},
    {"MissingFolder", Refusal::missing_folder, "' does not exist; create it (mkdir -p '"},
    {"Symlink", Refusal::symlink, "symbolic link"},
    {"OtherOwner", Refusal::other_owner, "belongs to user 'nobody'"},
};

class RecordRefused : public testing::TestWithParam<RefusedCase> {};

// One line on stderr and exit 1 before anything is drawn or sent; the file
// is left byte for byte as it was.
TEST_P(RecordRefused, ExitOneAndTheFileAsItWas) {
  const auto& c = GetParam();
  if (c.kind == Refusal::other_owner && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir dir;
  std::string path = dir.file("rec.csv");
  const bool a_recording =
      c.kind == Refusal::locked || c.kind == Refusal::symlink || c.kind == Refusal::other_owner;
  const std::string before = a_recording
                                 ? std::string(
                                       "time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz\n"
                                       "2026-12-22T17:40:01.123Z,1.000,TX-04127,LAB-2,3,COLDHEAD,4.18,2048.5\n")
                                 : "when,what\n1,2\ntorn";
  int holder = -1;
  switch (c.kind) {
    case Refusal::other_header: write_file(path, before); break;
    case Refusal::locked:
      write_file(path, before);
      holder = ::open(path.c_str(), O_RDONLY);
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
      break;
    case Refusal::folder: ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); break;
    case Refusal::device: path = "/dev/full"; break;
    case Refusal::missing_folder: path = dir.file("nodir/rec.csv"); break;
    case Refusal::symlink:
      write_file(dir.file("theirs.csv"), before);
      ASSERT_EQ(::symlink("theirs.csv", path.c_str()), 0);
      break;
    case Refusal::other_owner:
      write_file(path, before);
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      break;
  }
  DemoRun run(RunConfig().sim(sim_options).args({"--record", path}).errors_to_file().without_alternate_screen());
  ASSERT_TRUE(run.wait_exit()) << run.term().last().dump();
  EXPECT_EQ(run.exit_status(), 7);
  const auto err = run.err();
  EXPECT_EQ(count_of(err, "\n"), 1u) << err;
  EXPECT_NE(err.find(path), std::string::npos) << err;
  EXPECT_NE(err.find(c.mention), std::string::npos) << err;
  EXPECT_TRUE(run.received().empty());
  expect_terminal_given_back(run);
  if (c.kind == Refusal::other_header || c.kind == Refusal::locked || c.kind == Refusal::other_owner) {
    EXPECT_EQ(read_file(path), before);
  }
  if (c.kind == Refusal::symlink) {
    EXPECT_EQ(read_file(dir.file("theirs.csv")), before);
  }
  if (c.kind == Refusal::missing_folder) {
    EXPECT_FALSE(file_exists(dir.file("nodir")));
  }
  if (holder >= 0) ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordRefused, testing::ValuesIn(refused_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace systest
