// The coarse history over the days before the run: three days of record
// files, named as --record's pattern names them (with an hour's gap, a torn
// last line, rows of another instrument and a file that is no record), read
// back at start beside the simulator's new rows; /api/history over the
// three days holds, bucket by bucket, what the files hold.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "demo_run.h"
#include "layout.h"

namespace systest {
namespace {

constexpr std::int64_t width = 600;
constexpr std::int64_t day = 86400;

struct Bucket {
  std::uint64_t count = 0;
  float t_min = NAN, t_max = NAN, f_min = NAN, f_max = NAN;
  void add(float t, float f) {
    ++count;
    t_min = std::isnan(t_min) ? t : std::min(t_min, t);
    t_max = std::isnan(t_max) ? t : std::max(t_max, t);
    f_min = std::isnan(f_min) ? f : std::min(f_min, f);
    f_max = std::isnan(f_max) ? f : std::max(f_max, f);
  }
};
using Buckets = std::map<std::pair<std::int64_t, int>, Bucket>;  // (start, channel)

std::string local_name(const char* pattern, std::int64_t unix_s) {
  const auto t = static_cast<time_t>(unix_s);
  tm parts{};
  localtime_r(&t, &parts);
  char buf[256];
  return std::string(buf, std::strftime(buf, sizeof buf, pattern, &parts));
}

std::string utc_ms(std::int64_t unix_s) {
  const auto t = static_cast<time_t>(unix_s);
  tm parts{};
  gmtime_r(&t, &parts);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &parts);
  return buf;
}

struct Records {
  Buckets buckets;  // what the files hold of the instrument's own rows
  std::int64_t gap_from = 0, gap_to = 0;
  std::size_t files = 0;
};

// Rows every 7 s up to FROM_S + 3 days, channels 1..6 in turn, into the
// pattern's files in DIR; each file's time is its last row's.
Records write_records(const TempDir& dir, std::int64_t from_s, std::int64_t to_s) {
  Records rec;
  rec.gap_from = (from_s + day + day / 2) / width * width;
  rec.gap_to = rec.gap_from + 3600;
  std::map<std::string, std::string> files;
  std::map<std::string, std::int64_t> last;
  struct Row {
    std::int64_t t;
    int ch;
    float temperature, frequency;
  };
  std::vector<Row> rows;
  int n = 0;
  for (std::int64_t t = from_s; t < to_s; t += 7, ++n) {
    if (t >= rec.gap_from && t < rec.gap_to) continue;
    const int ch = n % 6 + 1;
    char temp[16], freq[16];
    std::snprintf(temp, sizeof temp, "%.2f", 4 + ch * 10 + (n % 97) / 100.0);
    std::snprintf(freq, sizeof freq, "%.3f", 2000 + ch * 100 + (n % 89) * 0.125);
    const std::string name = local_name("run-%Y%m%d.csv", t);
    std::string& text = files[name];
    // Three rows of another instrument, in the middle of the days.
    const bool other = n >= 20000 && n < 20003;
    text += utc_ms(t) + "," + std::to_string(t - from_s) + ".000," + (other ? "TX-09999" : "TX-04127") +
            ",LAB-2," + std::to_string(ch) + ",X," + temp + "," + freq + "\n";
    last[name] = t;
    if (!other) rows.push_back({t, ch, std::strtof(temp, nullptr), std::strtof(freq, nullptr)});
  }
  // The oldest file's last line is cut below (a power cut): its row is not
  // kept, neither its count nor its values.
  const std::int64_t torn_at = last.begin()->second;
  for (const Row& row : rows)
    if (row.t != torn_at) rec.buckets[{row.t / width * width, row.ch}].add(row.temperature, row.frequency);
  bool torn = false;
  for (auto& [name, text] : files) {
    // The oldest file's last line cut.
    if (!torn) {
      torn = true;
      const std::size_t end = text.rfind('\n', text.size() - 2);
      const std::string cut = text.substr(end + 1);
      text = text.substr(0, end + 1) + cut.substr(0, 30);
    }
    const std::string path =
        dir.write(name, "time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz\n" + text);
    const timespec times[2] = {{last[name], 0}, {last[name], 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  dir.write(local_name("run-%Y%m%d.csv", from_s - day), "a file of another program\n");
  rec.files = files.size() + 1;
  return rec;
}

httplib::Result get(const std::string& addr, const std::string& path) {
  httplib::Client c("http://" + addr);
  c.set_connection_timeout(5);
  c.set_read_timeout(10);
  return c.Get(path.c_str());
}

TEST(History, RecordFilesReadBackBesideTheNewRun) {
  TempDir dir;
  const std::int64_t now = std::time(nullptr);
  // Bucket buckets in the pieces the records leave before the run.
  const std::int64_t from = now - 3 * day, to = now - 300;
  const Records rec = write_records(dir, from, to);
  DemoRun run(RunConfig()
                  .sim({"--rate", "24"})
                  .args({"--listen", "127.0.0.1:0", "--record", dir / "run-%Y%m%d.csv"})
                  .errors_to_file());
  const auto addr = listening_address(run);
  ASSERT_TRUE(addr) << run.err();
  ASSERT_TRUE(start_acquisition(run)) << run.term().last().dump();

  // Read back: every file, one of them no record; the torn line and the
  // other instrument's three rows skipped and counted.
  std::string readings;
  ASSERT_TRUE(wait_until([&] {
    const auto r = get(*addr, "/api/readings");
    readings = r ? r->body : "";
    static const std::regex seq(R"("last_seq":(\d+),)");
    std::smatch m;
    return readings.find("\"reading\":false,\"file\":" + std::to_string(rec.files)) != std::string::npos &&
           std::regex_search(readings, m, seq) && std::stoul(m[1]) >= 12;  // every channel of the new run
  })) << readings;
  EXPECT_NE(readings.find("\"files\":" + std::to_string(rec.files) + ",\"skipped_lines\":4,\"skipped_files\":1"),
            std::string::npos)
      << readings;

  // The live rows reach the coarse history at its next fold, or with the answer.
  const auto r = get(*addr, "/api/history?from=" + std::to_string(from) + "&step=600");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_NE(r->body.find("\"step\":600,"), std::string::npos) << r->body.substr(0, 300);
  static const std::regex bucket(R"(\[(\d+),(\d+),(\d+),([^,]+),([^,]+),([^,]+),([^,]+),([^,]+),([^,\]]+)\])");
  Buckets got;
  for (std::sregex_iterator it(r->body.begin(), r->body.end(), bucket), end; it != end; ++it) {
    Bucket b;
    b.count = std::stoull((*it)[3]);
    b.t_min = std::strtof((*it)[4].str().c_str(), nullptr);
    b.t_max = std::strtof((*it)[5].str().c_str(), nullptr);
    b.f_min = std::strtof((*it)[7].str().c_str(), nullptr);
    b.f_max = std::strtof((*it)[8].str().c_str(), nullptr);
    got[{std::stoll((*it)[1]), std::stoi((*it)[2])}] = b;
  }
  // Bucket by bucket before the run (the one the run starts in holds both).
  const std::int64_t run_bucket = (now / width) * width;
  std::size_t compared = 0;
  for (const auto& [key, want] : rec.buckets) {
    if (key.first >= run_bucket - width || want.count == 0) continue;
    SCOPED_TRACE("bucket " + std::to_string(key.first) + " channel " + std::to_string(key.second));
    const auto it = got.find(key);
    ASSERT_NE(it, got.end());
    EXPECT_EQ(it->second.count, want.count);
    EXPECT_EQ(it->second.t_min, want.t_min);
    EXPECT_EQ(it->second.t_max, want.t_max);
    EXPECT_EQ(it->second.f_min, want.f_min);
    EXPECT_EQ(it->second.f_max, want.f_max);
    ++compared;
  }
  EXPECT_GT(compared, 2000u);
  // Nothing beside them before the run, and the gap is missing buckets.
  for (const auto& [key, b] : got) {
    if (key.first < run_bucket - width) {
      EXPECT_TRUE(rec.buckets.count(key)) << key.first << " " << key.second;
    }
  }
  for (std::int64_t t = rec.gap_from; t < rec.gap_to; t += width)
    for (int ch = 1; ch <= 12; ++ch) EXPECT_FALSE(got.count({t, ch})) << "in the gap: " << t;
  // The new run's readings in the same answer: the simulator's channels
  // 1..6 in the run's bucket, more of them than the files left there.
  for (int ch = 1; ch <= 6; ++ch) {
    const auto it = got.find({run_bucket, ch});
    ASSERT_NE(it, got.end()) << "channel " << ch;
    const auto file = rec.buckets.find({run_bucket, ch});
    EXPECT_GT(it->second.count, file == rec.buckets.end() ? 0 : file->second.count);
  }

  // The same days as CSV, by the hour: whole 10-minute buckets combined.
  const auto csv = get(
      *addr, "/api/history?from=" + std::to_string(from) + "&to=" + std::to_string(to) + "&step=3600&format=csv");
  ASSERT_TRUE(csv);
  ASSERT_EQ(csv->status, 200);
  std::map<std::pair<std::string, int>, std::uint64_t> hourly, want_hourly;
  for (const auto& [key, b] : rec.buckets) want_hourly[{utc_ms(key.first / 3600 * 3600), key.second}] += b.count;
  static const std::regex row(R"(([^,\n]+),(\d+),[^,\n]*,(\d+),[^\n]*\n)");
  for (std::sregex_iterator it(csv->body.begin(), csv->body.end(), row), end; it != end; ++it)
    if ((*it)[1] != "start") hourly[{(*it)[1], std::stoi((*it)[2])}] = std::stoull((*it)[3]);
  std::erase_if(want_hourly, [](const auto& e) { return e.second == 0; });
  // The last hour before TO may hold the run's rows too.
  const std::string last_hour = utc_ms(to / 3600 * 3600), run_hour = utc_ms(now / 3600 * 3600);
  std::erase_if(hourly, [&](const auto& e) { return e.first.first >= std::min(last_hour, run_hour); });
  std::erase_if(want_hourly, [&](const auto& e) { return e.first.first >= std::min(last_hour, run_hour); });
  EXPECT_EQ(hourly, want_hourly);

  // A bad query: 400 with the reason.
  const auto bad = get(*addr, "/api/history?from=" + std::to_string(now) + "&to=" + std::to_string(from));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body, "from is after to\n");
}

}  // namespace
}  // namespace systest
