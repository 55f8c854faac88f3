// Raw bytes from the serial line through the whole receive path: UART, 8259,
// SERISR, the ring, READLNSER, CRCOK and DODATALINE, and the reply wait. The
// first input byte splits the rest into delivery batches, so line ends, full
// rings and cut lines meet the reader at every point.
//
// Oracles, while the ring has dropped nothing:
// - the lines READLNSER returns are the input cut at its line ends (CR, LF,
//   CR LF as one), a line longer than 255 characters in pieces of 255;
// - the ring's state agrees with itself: INN and OUT inside it, EMPTY exactly
//   when they meet, INLINCNT the number of line ends it holds.
// Always: CRCOK accepts a line exactly when its last four characters are
// the uppercase digits of the payload's CRC-16 (computed bit by bit here),
// and accepts every payload framed with HEX4 of that CRC.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "board.h"
#include "check.h"
#include "crc_reference.h"
#include "dataline.h"
#include "frame.h"
#include "hex.h"
#include "scripted_line.h"
#include "ser.h"
#include "test_console.h"
#include "transaction.h"

namespace {

using reference::crc16;

bool upper_hex(std::string_view s) {
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

void check_frame(const SERSTRING& line) {
  const std::string_view s = line.view();
  bool want = false;
  if (s.size() > 4 && upper_hex(s.substr(s.size() - 4)))
    want = std::stoul(std::string(s.substr(s.size() - 4)), nullptr, 16) == crc16(s.substr(0, s.size() - 4));
  if (CRCOK(line) != want) fuzz_finding(want ? "CRCOK rejects a valid line" : "CRCOK accepts an invalid line", s);
  if (!s.empty() && s.size() <= SERSTRMAX - 4) {
    const SERSTRING framed = line + HEX4(crc16(s));
    if (!CRCOK(framed)) fuzz_finding("CRCOK rejects a framed payload", framed.view());
  }
}

// What the ring should hold: the bytes as the handler stores them.
struct Model {
  std::string ring;  // every byte stored; those from HEAD on are held
  std::size_t head = 0;
  int line_ends = 0;  // CRs held
  bool last_cr = false;
  bool valid = true;  // false once the ring has dropped a byte

  void receive(std::string_view bytes) {
    for (const char ch : bytes) {
      const auto b = static_cast<unsigned char>(ch);
      if (!(b == LF && last_cr)) {
        ring.push_back(static_cast<char>(b == LF ? CR : b));
        line_ends += b == LF || b == CR;
      }
      last_cr = b == CR;
    }
  }
  std::size_t held() const { return ring.size() - head; }
  // Up to the next CR, at most 255 characters.
  std::string next_line() {
    const std::size_t n = std::min<std::size_t>(held(), SERSTRMAX);
    const void* cr = std::memchr(ring.data() + head, CR, n);
    const std::size_t len = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - (ring.data() + head)) : n;
    std::string line = ring.substr(head, len);
    head += len + (cr ? 1 : 0);
    line_ends -= cr ? 1 : 0;
    return line;
  }
};

Model model;
std::uint64_t dropped_before = 0;

// CONTENTS: also compare every byte held (once per batch, not per line).
void check_ring(bool contents) {
  const int inn = SERINBUF.INN, out = SERINBUF.OUT;
  if (inn < 0 || inn > BUFTOP || out < 0 || out > BUFTOP) fuzz_finding("ring index outside the ring");
  if (ser::dropped != dropped_before) model.valid = false;
  if (!model.valid) return;
  const auto held = static_cast<std::size_t>((inn - out + BUFTOP + 1) % (BUFTOP + 1));
  if (held != model.held()) fuzz_finding("ring holds another number of bytes");
  if (SERINBUF.EMPTY != (inn == out)) fuzz_finding("EMPTY disagrees with INN and OUT");
  if (INLINCNT != model.line_ends) fuzz_finding("INLINCNT is not the number of line ends held");
  if (!contents) return;
  // The held bytes lie in at most two runs: after OUT to the top, then from 0.
  const char* want = model.ring.data() + model.head;
  const auto from = static_cast<std::size_t>(out + 1) % (BUFTOP + 1);
  const std::size_t first = std::min(held, static_cast<std::size_t>(BUFTOP + 1) - from);
  if (std::memcmp(SERINBUF.BUF + from, want, first) != 0 ||
      std::memcmp(SERINBUF.BUF, want + first, held - first) != 0)
    fuzz_finding("ring holds other bytes than were received");
}

void drain_like_the_monitor_loop() {
  int guard = 0;
  while (INLINCNT > 0 && guard++ < 4096) {
    S = READLNSER();
    if (S.length() > SERSTRMAX) fuzz_finding("line longer than a text");
    if (model.valid) {
      const std::string want = model.next_line();
      if (S.view() != want) fuzz_finding("READLNSER gave another line", S.view(), want);
    }
    check_frame(S);
    if (CRCOK(S) && S.first() == 'D') DODATALINE(S);
    check_ring(false);
  }
  check_ring(true);
}

void feed(pc::ScriptedLine& line, std::string_view bytes) {
  model.receive(bytes);
  line.feed(bytes);
  check_ring(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static console::TestConsole con;
  static pc::ScriptedLine line;
  if (size == 0) return 0;
  pc::board().reset();
  pc::board().attach_line(1, &line);
  OPENSER(1);
  model = Model{};
  dropped_before = ser::dropped;
  const std::size_t batch = 1 + data[0] % 64;
  const std::string_view input = as_text(data, size);
  for (std::size_t i = 1; i < size; i += batch) {
    feed(line, input.substr(i, batch));
    if (data[0] & 0x80) drain_like_the_monitor_loop();
  }
  check_ring(true);
  drain_like_the_monitor_loop();
  // Whatever is left waiting also goes through the command reply wait.
  feed(line, input);
  (void)WAITRSP();
  model.valid = false;  // WAITRSP takes lines the model does not follow
  check_ring(false);
  CLOSESER(1);
  pc::board().attach_line(1, nullptr);
  line.clear_sent();
  return 0;
}
