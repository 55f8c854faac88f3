// Raw bytes from the serial line through the whole receive path: UART, 8259,
// SERISR, the ring, READLNSER, CRCOK and DODATALINE, and the reply wait. The
// first input byte splits the rest into delivery batches, so line ends, full
// rings and cut lines meet the reader at every point.
#include <cstddef>
#include <cstdint>

#include "board.h"
#include "dataline.h"
#include "frame.h"
#include "scripted_line.h"
#include "ser.h"
#include "test_console.h"
#include "transaction.h"

namespace {

void check_invariants() {
  const int inn = SERINBUF.INN, out = SERINBUF.OUT;
  if (inn < 0 || inn > BUFTOP || out < 0 || out > BUFTOP) __builtin_trap();
}

void drain_like_the_monitor_loop() {
  int guard = 0;
  while (INLINCNT > 0 && guard++ < 4096) {
    S = READLNSER();
    if (S.length() > SERSTRMAX) __builtin_trap();
    if (CRCOK(S) && S.first() == 'D') DODATALINE(S);
    check_invariants();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static console::TestConsole con;
  static pc::ScriptedLine line;
  if (size == 0) return 0;
  pc::board().reset();
  pc::board().attach_line(1, &line);
  OPENSER(1);
  const std::size_t batch = 1 + data[0] % 64;
  for (std::size_t i = 1; i < size; i += batch) {
    const std::size_t n = (size - i < batch) ? size - i : batch;
    line.feed(std::string_view(reinterpret_cast<const char*>(data + i), n));
    check_invariants();
    if (data[0] & 0x80) drain_like_the_monitor_loop();
  }
  drain_like_the_monitor_loop();
  // Whatever is left waiting also goes through the command reply wait.
  line.feed(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)WAITRSP();
  check_invariants();
  CLOSESER(1);
  pc::board().attach_line(1, nullptr);
  line.clear_sent();
  return 0;
}
