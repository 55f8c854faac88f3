/*
 * Feeds terminal byte sequences to the key decoder and compares the PC key bytes it queues: one
 * byte for an ordinary key, 0 and a scan code for an extended one. The table tests go through
 * decode(), which hands over the whole input in one feed() and then calls expire() to settle
 * whatever is still undecided. The last test feeds one byte at a time without expire(), so there
 * only the bytes themselves can end the wait.
 */
#include "key_decoder.h"
#include "pc_scan_codes.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// The PC key bytes for what a terminal sent, the escape delay having run out
// after the last byte.
std::vector<int> decode(const std::string& sent) {
  console::KeyDecoder d;
  std::deque<unsigned char> out;
  d.feed(reinterpret_cast<const unsigned char*>(sent.data()), sent.size(), out);
  // Settles an unfinished prefix: "\x1b" becomes 1B, "\x1b[" becomes 0 1A (Alt+[), and the cut
  // "\x1b[1" gives nothing. Without this call those cases would still be pending.
  d.expire(out);
  EXPECT_FALSE(d.pending());
  return std::vector<int>(out.begin(), out.end());
}

TEST(KeyDecoder, TerminalKeysBecomePcKeys) {
  const struct {
    const char* name;
    // A std::string, so that a NUL can be sent. Some literals below are split after \x1b because a
    // hex escape takes in every hex digit that follows it: "\x1ba" would not be ESC and then a.
    std::string sent;
    // Empty when the input must be swallowed without a key.
    std::vector<int> want;
  } cases[] = {
      {"letter", "a", {'a'}},
      {"Enter", "\r", {0x0D}},
      {"Ctrl-J stays LF", "\n", {0x0A}},
      {"Backspace as DEL", "\x7f", {0x08}},
      {"Backspace as BS", "\x08", {0x08}},
      {"Ctrl-A", "\x01", {0x01}},
      {"NUL (Ctrl-Space)", std::string(1, '\0'), {0x00}},
      {"high byte", "\xe9", {0xE9}},
      {"lone ESC", "\x1b", {0x1B}},
      {"ESC ESC", "\x1b\x1b", {0x1B, 0x1B}},
      {"Up", "\x1b[A", {0, 0x48}},
      {"Up in keypad mode", "\x1bOA", {0, 0x48}},
      {"Down, Right, Left", "\x1b[B\x1b[C\x1b[D", {0, 0x50, 0, 0x4D, 0, 0x4B}},
      {"Ctrl-Up: modifiers ignored", "\x1b[1;5A", {0, 0x48}},
      {"Home, End", "\x1b[H\x1bOF", {0, 0x47, 0, 0x4F}},
      {"Home, End as VT keys", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {0, 0x47, 0, 0x4F, 0, 0x47, 0, 0x4F}},
      {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0, 0x52, 0, 0x53, 0, 0x49, 0, 0x51}},
      {"F1 F4", "\x1bOP\x1bOS", {0, 0x3B, 0, 0x3E}},
      {"F5 F6 F10", "\x1b[15~\x1b[17~\x1b[21~", {0, 0x3F, 0, 0x40, 0, 0x44}},
      {"F11 F12", "\x1b[23~\x1b[24~", {0, 0x85, 0, 0x86}},
      {"Linux console F1 F5", "\x1b[[A\x1b[[E", {0, 0x3B, 0, 0x3F}},
      {"ESC [ [ x ends with x, whatever x is", "\x1b[[1A\x1b[[~q", {'A', 'q'}},
      {"keypad Enter", "\x1bOM", {0x0D}},
      {"unknown sequence: nothing", "\x1b[99~\x1b[Z", {}},
      {"mouse report: nothing", "\x1b[<0;1;1M", {}},
      {"cut sequence: nothing", "\x1b[1", {}},
      {"key after a sequence", "\x1b[Aq", {0, 0x48, 'q'}},
      {"ESC inside a sequence starts afresh", "\x1b[1\x1b[B", {0, 0x50}},
      {"control byte cuts a sequence", "\x1b[\r", {0x0D}},
      {"Alt+x", "\x1bx", {0, 0x2D}},
      {"Alt+X (shifted) as Alt+x", "\x1bX", {0, 0x2D}},
      {"Alt+q Alt+p Alt+a Alt+l Alt+z Alt+m",
       "\x1bq\x1bp\x1b"
       "a\x1bl\x1bz\x1bm",
       {0, 0x10, 0, 0x19, 0, 0x1E, 0, 0x26, 0, 0x2C, 0, 0x32}},
      {"Alt+1 Alt+9 Alt+0 Alt+- Alt+=",
       "\x1b"
       "1\x1b"
       "9\x1b"
       "0\x1b-\x1b=",
       {0, 0x78, 0, 0x80, 0, 0x81, 0, 0x82, 0, 0x83}},
      {"Alt+! as Alt+1", "\x1b!", {0, 0x78}},
      {"Alt+Enter Alt+Backspace Alt+Tab", "\x1b\r\x1b\x7f\x1b\t", {0, 0x1C, 0, 0x0E, 0, 0xA5}},
      {"Alt+[ and Alt+O when nothing follows", "\x1b[", {0, 0x1A}},
      {"Alt+O", "\x1bO", {0, 0x18}},
      {"Alt with a control byte: nothing", "\x1b\x01", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.sent), c.want) << c.name;
}

// Alt with every key of the US layout, row by row of the PC keyboard, gives
// 00h and the scan code the PC gives for it; with Shift the same. The codes
// are the fuzz target's table, written from the PC's keyboard charts.
TEST(KeyDecoder, AltWithEveryKeyGivesThePcScanCode) {
  for (const auto& k : reference::alt_keys) {
    EXPECT_EQ(decode(std::string("\x1b") + k.plain), (std::vector<int>{0, k.scan})) << "Alt+" << k.plain;
    EXPECT_EQ(decode(std::string("\x1b") + k.shifted), (std::vector<int>{0, k.scan})) << "Alt+" << k.shifted;
  }
}

TEST(KeyDecoder, AnEscWaitsOnlyUntilTheNextByteDecidesIt) {
  console::KeyDecoder d;
  std::deque<unsigned char> out;
  const unsigned char esc = 0x1B, bracket = '[', up = 'A';
  d.feed(&esc, 1, out);
  EXPECT_TRUE(d.pending());
  d.feed(&bracket, 1, out);  // split across reads
  EXPECT_TRUE(d.pending());
  // ESC [ could still have been Alt+[; the A completes Up.
  d.feed(&up, 1, out);
  EXPECT_FALSE(d.pending());
  // The queue is compared only here, but as a whole, so a 1B or an Alt+[ given out too early would
  // show up in front of 0 48.
  EXPECT_EQ(std::vector<int>(out.begin(), out.end()), (std::vector<int>{0, 0x48}));
}

}  // namespace
