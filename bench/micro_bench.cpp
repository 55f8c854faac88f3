// Cost of the receive path per line and per byte, of formatting a reading,
// and of printing one row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "board.h"
#include "crc.h"
#include "dataline.h"
#include "format.h"
#include "frame.h"
#include "hex.h"
#include "scripted_line.h"
#include "ser.h"
#include "test_console.h"

namespace {

const std::string kLine = "D 03 295.50 4999.8758E9D";

void BM_Crcok(benchmark::State& state) {
  const SERSTRING s(kLine);
  for (auto _ : state) benchmark::DoNotOptimize(CRCOK(s));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLine.size()));
}
BENCHMARK(BM_Crcok);

void BM_ValReal(benchmark::State& state) {
  const SERSTRING s("4999.875");
  int code = 0;
  for (auto _ : state) benchmark::DoNotOptimize(VALREAL(s, code));
}
BENCHMARK(BM_ValReal);

// The short cut for exact short decimals, and the general digit-by-digit
// rounding it stands in for.
void BM_FormatReal(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(console::format_real(295.5, 6, 2));
}
BENCHMARK(BM_FormatReal);

void BM_FormatRealGeneral(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(console::detail::format_real_general(295.5, 6, 2));
}
BENCHMARK(BM_FormatRealGeneral);

void BM_DataLineRow(benchmark::State& state) {
  console::TestConsole con;
  const SERSTRING s(kLine);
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
  const std::string bytes = kLine + "\r\n";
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

}  // namespace

BENCHMARK_MAIN();
