// The recorder as the program uses it, driven without its thread: readings
// in, a wake-up's work on the test's thread, the file and the summary out.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "recorder.h"

namespace record {
namespace {

namespace fs = std::filesystem;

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

struct Fixture : ::testing::Test {
  std::string dir = (fs::temp_directory_path() / ("recorder-test-" + std::to_string(getpid()))).string();
  std::string path = dir + "/rec.csv";
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
};

using RecorderTest = Fixture;

// Each row carries the setup record as it was when the reading came.
TEST_F(RecorderTest, RowsCarryTheSetupOfTheirTime) {
  auto rec = Recorder::open(path, Tuning{.max_rows = 100, .own_thread = false});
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
// dropped and counted; once there is room the newest are written.
TEST_F(RecorderTest, KeepsTheNewestRowsWhileTheFileFails) {
  auto rec = Recorder::open(path, Tuning{.max_rows = 3, .own_thread = false});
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

  rec->write_now();
  EXPECT_EQ(fields_of_lines(slurp(path), 4), (std::vector<std::string>{"3", "4", "5"}));
  const Summary s = rec->finish(std::chrono::seconds(3));
  EXPECT_EQ(s.rows_written, 3u);
  EXPECT_EQ(s.rows_lost, 2u);
  EXPECT_NE(s.problem.find("File too large"), std::string::npos) << s.problem;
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
