// The frame log: one line of text for every frame that went over the serial
// line, written by the program (its --log, the host's side) and by the
// simulator (its --log, the instrument's side) in the same form, and read
// back by the simulator's --replay. The lines are described for the user in
// tambrixole-demo(1), FRAME LOG; in short:
//
//   # tambrixole frame log 1
//   2026-12-22T20:13:15.637Z 0.002 start tambrixole-demo 1.0.0
//   2026-12-22T20:13:15.641Z 0.005 host "?C7BC" cr good sent=1
//   2026-12-22T20:13:15.669Z 0.033 instr "!0C9B" crlf good
//   2026-12-22T20:13:19.002Z 3.366 dropped "\x8F..." count=37 at=12
//
// the wall clock (UTC, milliseconds), the seconds since the writer started
// (monotonic), the Kind and what that kind carries (Entry). Bytes are quoted
// and escaped (append_quoted) so that each entry stays one line of plain
// ASCII whatever the line carried, and a frame's line end and verdict are
// words of their own, so that the replay can send exactly the bytes that
// came. Readers pass over comments (#), kinds and key=value fields they do
// not know: a log of a newer writer still replays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "time_text.h"

namespace framelog {

// The first line of every frame log.
inline constexpr const char* log_header = "# tambrixole frame log 1";

// A frame sent by the host or by the instrument; the run moved on; bytes
// dropped while the receive ring was full; what the ring still held at the
// end; the writer's name and version (a file may hold runs one after the
// other).
enum class Kind { host, instr, phase, dropped, left, start };
// joined: the host took the first 255 characters as a line, the rest is the
// next entry; none: no line end reached the host.
enum class End { cr, lf, crlf, joined, none };
// The host's check (check()); cut: cut at 255 characters and failing it;
// skipped: the LF of a CR LF that came on its own, after its line was
// written.
enum class Verdict { good, bad_check, too_short, cut, skipped };

struct Entry {
  std::int64_t unix_ns = 0;     // wall clock, UTC
  std::int64_t elapsed_ns = 0;  // since the writer started
  Kind kind = Kind::instr;
  std::string bytes;  // host, instr, dropped, left: the raw bytes
  End end = End::none;
  Verdict verdict = Verdict::good;
  int sent = 0;             // host: the Nth sending of the command; 0: not said
  int noise = 0;            // instr: leading garbage bytes (the simulator's)
  std::uint64_t count = 0;  // dropped: as the program counted them (the bytes
                            // also hold the skipped LF of a CR LF dropped)
  std::uint64_t at = 0;     // dropped: offset into the next instr or left entry
  std::string word;         // phase: its name; start: what follows the kind
  std::size_t line = 0;     // when read: the line of the file, 1-based
};

bool is_frame(const Entry& e);  // host or instr

// The bytes a line end stands for ("\r", "\n", "\r\n"; none for joined and none).
std::string_view end_bytes(End end);

// What the host's check (CRCOK) makes of TEXT, a line as it takes it (line
// end removed); JOINED: it was cut at 255 characters, the rest to follow.
// Touches no global: any thread may ask.
Verdict check(std::string_view text, bool joined = false);

// The verdict of a whole line the instrument sends: cut when it is longer
// than the host takes at once, else check().
Verdict check_sent(std::string_view text);

// BYTES between double quotes, escaped as above.
void append_quoted(std::string& out, std::string_view bytes);

// One entry as a whole line, LF included. UTC, when given, keeps the text
// of the last second for the next entry.
void append_entry(std::string& out, const Entry& e, UtcMsText* utc = nullptr);
std::string format_entry(const Entry& e);

struct ReadResult {
  std::vector<Entry> entries;       // in file order, each with its line
  std::vector<std::string> errors;  // "line 12: ..." for lines not understood
  std::vector<std::size_t> starts;  // indexes into entries of each start entry
};

// Reads a whole log. Never throws and takes any bytes: a line it does not
// understand is an error (and no entry); a last line without its LF is left
// out (a log still being written, or cut off).
ReadResult read_log(std::string_view text);

}  // namespace framelog
