// Terminal key bytes through the key decoder, in reads split at any point,
// with the escape delay running out after any read (as FdKeyReader does
// when nothing follows an ESC in time).
//
// Oracles:
// - the same bytes fed one at a time give the same keys as fed in reads;
// - a key ends where the decoder's grammar says (key_decoder.h): ESC and
//   one byte, ESC O x, ESC [ [ x, ESC [ ... up to a final byte 40h-7Eh or
//   its 17th byte, cut by a control byte; pending() is true exactly while
//   one is open, so no sequence swallows the keys after it;
// - no read gives more than two PC key bytes per byte read.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <deque>
#include <string>

#include "check.h"
#include "key_decoder.h"

namespace {

// Where the grammar says an open key is: the bytes since its ESC.
class Boundaries {
 public:
  bool pending() const { return !seq_.empty(); }
  void expire() { seq_.clear(); }
  void step(unsigned char b) {
    if (seq_.empty()) {
      if (b == 0x1B) seq_.push_back(static_cast<char>(b));
      return;
    }
    if (seq_.size() == 1) {
      if (b == 0x1B) return;  // the first was a lone ESC, the second is open
      if (b == '[' || b == 'O')
        seq_.push_back(static_cast<char>(b));
      else
        seq_.clear();
      return;
    }
    if (b < 0x20) {  // cuts the sequence; the byte starts afresh
      seq_.clear();
      return step(b);
    }
    seq_.push_back(static_cast<char>(b));
    const bool ss3 = seq_[1] == 'O';
    const bool linux_fkey = seq_[1] == '[' && seq_[2] == '[';
    if (ss3 || (linux_fkey && seq_.size() == 4))
      seq_.clear();
    else if (!linux_fkey && ((b >= 0x40 && b <= 0x7E) || seq_.size() > 16))
      seq_.clear();
  }

 private:
  std::string seq_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  console::KeyDecoder reads, bytes;
  Boundaries grammar;
  std::deque<unsigned char> keys_reads, keys_bytes;
  while (in.remaining_bytes() > 0) {
    const bool expire_after = in.ConsumeBool();
    const std::string chunk = in.ConsumeRandomLengthString(64);
    const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
    const std::size_t before = keys_reads.size();
    reads.feed(p, chunk.size(), keys_reads);
    if (keys_reads.size() - before > 2 * chunk.size() + 2) fuzz_finding("more keys than bytes read", chunk);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      bytes.feed(p + i, 1, keys_bytes);
      grammar.step(p[i]);
      if (bytes.pending() != grammar.pending())
        fuzz_finding(grammar.pending() ? "a key ended before its grammar says" : "a key stays open past its end",
                     chunk.substr(0, i + 1));
    }
    if (expire_after) {
      reads.expire(keys_reads);
      bytes.expire(keys_bytes);
      grammar.expire();
    }
    if (keys_reads != keys_bytes)
      fuzz_finding("keys depend on how the bytes were split", std::string(keys_reads.begin(), keys_reads.end()),
                   std::string(keys_bytes.begin(), keys_bytes.end()));
  }
  reads.expire(keys_reads);
  if (reads.pending()) fuzz_finding("a key is still open after the escape delay");
  return 0;
}
