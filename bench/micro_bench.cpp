// Cost of the receive path per line and per byte, of formatting a reading,
// of printing one row, of the recorder's write once a second, and of the
// password gate's answer for a credential it knows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "board.h"
#include "crc.h"
#include "csv.h"
#include "dataline.h"
#include "format.h"
#include "frame.h"
#include "hex.h"
#include "scripted_line.h"
#include "ser.h"
#include "test_console.h"
#ifdef TAMBRIXOLE_MONITOR_BENCH
#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <poll.h>

#include <memory>

#include "auth.h"
#endif

namespace {

const std::string k_line = "D 03 295.50 4999.8758E9D";

void BM_Crcok(benchmark::State& state) {
  const SERSTRING s(k_line);
  for (auto _ : state) benchmark::DoNotOptimize(CRCOK(s));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(k_line.size()));
}
BENCHMARK(BM_Crcok);

void BM_ValReal(benchmark::State& state) {
  const SERSTRING s("4999.875");
  int code = 0;
  for (auto _ : state) benchmark::DoNotOptimize(VALREAL(s, code));
}
BENCHMARK(BM_ValReal);

// The digit-by-digit rounding of a row's temperature.
void BM_FormatReal(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(console::format_real(295.5, 6, 2));
}
BENCHMARK(BM_FormatReal);

void BM_DataLineRow(benchmark::State& state) {
  console::TestConsole con;
  const SERSTRING s(k_line);
  for (auto _ : state) DODATALINE(s);
}
BENCHMARK(BM_DataLineRow);

// One data line through UART, 8259 and SERISR into the ring, then out with
// READLNSER and CRCOK, as the monitor loop takes it.
void BM_ReceiveLine(benchmark::State& state) {
  console::TestConsole con;
  pc::board().reset();
  pc::ScriptedLine line;
  pc::board().attach_line(1, &line);
  OPENSER(1);
  const std::string bytes = k_line + "\r\n";
  for (auto _ : state) {
    line.feed(bytes);
    SERSTRING s = READLNSER();
    benchmark::DoNotOptimize(CRCOK(s));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  CLOSESER(1);
  pc::board().attach_line(1, nullptr);
}
BENCHMARK(BM_ReceiveLine);

// The recorder's wake-up at line rate: a second's 44 rows formatted and
// written in one write, after the check of the file against its name.
void BM_RecordWake(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "record-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return state.SkipWithError("mkdtemp");
  std::vector<record::Row> rows(44);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].unix_ns = 1797961201LL * 1'000'000'000 + static_cast<std::int64_t>(i) * 22'000'000;
    rows[i].has_channel = rows[i].has_temperature = rows[i].has_frequency = true;
    rows[i].channel = static_cast<int>(i % 12) + 1;
    rows[i].temperature_K = 295.5;
    rows[i].frequency_Hz = 4999.875;
  }
  const std::vector<record::SetupText> setups;
  record::RowFormatter formatter;
  {
    linefile::FileWriter file(dir + "/rec.csv", record::csv_kind());
    file.open_at(rows[0].unix_ns);
    for (auto _ : state) {
      record::RowLines lines(rows, setups, formatter);
      benchmark::DoNotOptimize(file.write(lines));
    }
    file.close();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RecordWake)->Iterations(5000);

// What the check adds to each wake: one fstat of the descriptor and one
// lstat of the name.
void BM_RecordFileCheck(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "record-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return state.SkipWithError("mkdtemp");
  const std::string name = dir + "/rec.csv";
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT, 0600);
  for (auto _ : state) {
    struct stat mine {
    }, named{};
    benchmark::DoNotOptimize(::fstat(fd, &mine));
    benchmark::DoNotOptimize(::lstat(name.c_str(), &named));
  }
  ::close(fd);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RecordFileCheck);

#ifdef TAMBRIXOLE_MONITOR_BENCH
// A scrape's Authorization header once its verdict is kept: the keyed
// digest of the header and a lookup, on the HTTP thread.
void BM_GateKeptVerdict(benchmark::State& state) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  auto data = std::make_unique<crypt_data>();
  if (!crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting)) return state.SkipWithError("gensalt");
  const char* hash = crypt_rn("secret", setting, data.get(), sizeof *data);
  if (!hash) return state.SkipWithError("crypt");
  monitor::Gate gate(monitor::Gate::Users{{"scraper", hash}});
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
  const auto* from = reinterpret_cast<const sockaddr*>(&peer);
  const std::string header = "Basic c2NyYXBlcjpzZWNyZXQ=";  // scraper:secret
  int waiter = 0;
  if (gate.check(header, from, &waiter) == monitor::Gate::Verdict::pending) {
    pollfd p{gate.wake_fd(), POLLIN, 0};
    poll(&p, 1, 5000);
    gate.finished();
  }
  if (gate.check(header, from, &waiter) != monitor::Gate::Verdict::pass) return state.SkipWithError("not passed");
  for (auto _ : state) benchmark::DoNotOptimize(gate.check(header, from, &waiter));
}
BENCHMARK(BM_GateKeptVerdict);
#endif

}  // namespace

BENCHMARK_MAIN();
