// Keys typed on a terminal, each sent the way one terminal or another sends
// it, in reads split anywhere, through the key decoder; what comes out must
// be the PC keys of the table below, which is the PC keyboard's own (its
// scan codes for Alt with each key of the US layout, and for the keys
// without a character), not the decoder's.
//
// A key that is only decided by the escape delay (a lone ESC, Alt+[ and
// Alt+O) has the delay run out after it, as FdKeyReader does.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "check.h"
#include "key_decoder.h"
#include "pc_scan_codes.h"

namespace {

// The keys without a character: the scan code, and ways terminals send them.
struct SpecialKey {
  unsigned char scan;
  std::vector<std::string> sent;
};
const SpecialKey special_keys[] = {
    {0x3B, {"\x1bOP", "\x1b[11~", "\x1b[[A", "\x1b[1;2P"}},  // F1
    {0x3C, {"\x1bOQ", "\x1b[12~", "\x1b[[B", "\x1b[1;5Q"}},  // F2
    {0x3D, {"\x1bOR", "\x1b[13~", "\x1b[[C"}},               // F3
    {0x3E, {"\x1bOS", "\x1b[14~", "\x1b[[D"}},               // F4
    {0x3F, {"\x1b[15~", "\x1b[[E", "\x1b[15;2~"}},           // F5
    {0x40, {"\x1b[17~"}},                                    // F6
    {0x41, {"\x1b[18~"}},                                    // F7
    {0x42, {"\x1b[19~", "\x1b[19;5~"}},                      // F8
    {0x43, {"\x1b[20~"}},                                    // F9
    {0x44, {"\x1b[21~"}},                                    // F10
    {0x85, {"\x1b[23~", "\x1b[23;3~"}},                      // F11
    {0x86, {"\x1b[24~"}},                                    // F12
    {0x48, {"\x1b[A", "\x1bOA", "\x1b[1;5A"}},               // Up
    {0x50, {"\x1b[B", "\x1bOB"}},                            // Down
    {0x4D, {"\x1b[C", "\x1bOC", "\x1b[1;2C"}},               // Right
    {0x4B, {"\x1b[D", "\x1bOD"}},                            // Left
    {0x47, {"\x1b[H", "\x1bOH", "\x1b[1~", "\x1b[7~"}},      // Home
    {0x4F, {"\x1b[F", "\x1bOF", "\x1b[4~", "\x1b[8~"}},      // End
    {0x49, {"\x1b[5~"}},                                     // PgUp
    {0x51, {"\x1b[6~"}},                                     // PgDn
    {0x52, {"\x1b[2~"}},                                     // Ins
    {0x53, {"\x1b[3~", "\x1b[3;5~"}},                        // Del
};

struct Typed {
  std::string sent;
  std::string keys;  // PC key bytes
  bool delay_after = false;
};

std::string scan(unsigned char code) { return std::string(1, '\0') + static_cast<char>(code); }

Typed typed_key(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: {  // Alt with a key
      const auto& keys = reference::alt_keys;
      const reference::AltKey& k = keys[in.ConsumeIntegralInRange<std::size_t>(0, std::size(keys) - 1)];
      const char c = in.ConsumeBool() ? k.plain : k.shifted;
      return {std::string("\x1b") + c, scan(k.scan), c == '[' || c == 'O'};
    }
    case 1:
    case 2: {
      const SpecialKey& k = special_keys[in.ConsumeIntegralInRange<std::size_t>(0, std::size(special_keys) - 1)];
      return {k.sent[in.ConsumeIntegralInRange<std::size_t>(0, k.sent.size() - 1)], scan(k.scan)};
    }
    case 3: {  // a character: printable, or a control byte other than ESC
      auto c = in.ConsumeIntegralInRange<unsigned char>(0x00, 0x7E);
      if (c == 0x1B) c = 'x';
      return {std::string(1, static_cast<char>(c)), std::string(1, static_cast<char>(c))};
    }
    case 4: {
      switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: return {"\x7f", "\x08"};         // Backspace
        case 1: return {"\x1bOM", "\r"};         // keypad Enter
        default: return {"\x1b", "\x1b", true};  // ESC alone
      }
    }
    default: return {"\r", "\r"};
  }
}

std::string shown(const std::string& keys) {
  std::string out;
  for (const char c : keys) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(c));
    out += buf;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  console::KeyDecoder decoder;
  std::deque<unsigned char> out;
  std::string sent, want;
  std::string pending;  // bytes typed, not yet read
  auto read_some = [&](std::size_t n) {
    n = std::min(n, pending.size());
    decoder.feed(reinterpret_cast<const unsigned char*>(pending.data()), n, out);
    pending.erase(0, n);
  };
  while (in.remaining_bytes() > 0) {
    const Typed k = typed_key(in);
    sent += k.sent;
    want += k.keys;
    pending += k.sent;
    // The terminal's reads end anywhere, but the escape delay only runs
    // out when nothing more has come.
    if (k.delay_after) {
      read_some(pending.size());
      decoder.expire(out);
    } else if (in.ConsumeBool()) {
      read_some(in.ConsumeIntegralInRange<std::size_t>(0, pending.size()));
    }
  }
  read_some(pending.size());
  decoder.expire(out);
  const std::string got(out.begin(), out.end());
  if (got != want) fuzz_finding(("other PC keys for " + shown(sent)).c_str(), shown(got), shown(want));
  return 0;
}
