// readings: what the program has learned from the instrument, as plain data,
// for everything that sits beside the screen (the CSV recorder, the HTTP
// monitor, the summary line at the end).
//
// The program's own code tells it facts with one-line calls at the points
// where it knows them:
//   note_phase(p)          the run moved on (DEMO)
//   note_self_test(t)      the three self-test flags (after STATUS)
//   note_setup(s)          the setup record (after LOADSETUPDATA)
//   note_reading(c, t, f)  a data line decoded (DODATALINE); a field that did
//                          not convert is nullopt, never a made-up 0
//   note_line(kind)        a line taken from the ring: valid data, valid
//                          other (reply), or failed the check (rejected)
//   note_retry()           a command is sent again (protocol::send_until)
//   note_command(p) / note_command_done()
//                          a command goes out until accepted (protocol::send_until)
//   hold_back(on)          after the port was taken again, until the
//                          instrument there is known to be the run's own:
//                          data lines are neither shown, recorded nor served
//   hold_until_setup()     at start: data lines are held back likewise
//                          until note_setup() (a port's backlog from an
//                          earlier run is no row of this instrument's)
//   hold_data_line()       asked by DODATALINE: true while holding back, and
//                          the line is counted (Counters::held_lines)
// Each takes one mutex for a few hundred nanoseconds (note_line only bumps an
// atomic count) and never waits on a disk or a socket: sinks copy what they
// need and return.
//
// Everything else reads:
//   snapshot()             a copy of the whole state, taken under the mutex
//                          (the line counts are read beside it)
//   add_sink(sink)         registered at start-up, before the run; sinks see
//                          every reading in order, on the program's thread
//   set_dropped_probe(fn)  bytes the receive handler dropped (a full ring),
//                          read at each snapshot
//   set_recorder_probe(fn) rows the recorder wrote and lost, likewise
//   note_history(n) / note_history_since(s) / history_note()
//                          the monitor's coarse history: how far its
//                          read-back of the record files has got (all but
//                          since_s, from the read-back), and its oldest
//                          bucket (since_s alone, from the HTTP thread);
//                          read by the service's status and the pages (a
//                          copy is in every snapshot)
//   reset()                empty state, no sinks or probes (for tests)
//
// Text from the instrument (serial, unit, labels) is kept as the bytes sent;
// whoever shows it converts it (cp437_to_utf8) and trims it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace readings {

constexpr int channel_count = 12;

// The run from start to end. The last five are the ways a run can end.
enum class Phase : int {
  contact,           // asking "?" until "!"
  data_mode,         // ESC "D" until "R0"
  self_test,         // "X" until "R"
  setup,             // "D" until the setup record
  prompt,            // waiting for the key that starts acquisition
  acquiring,         // "G" accepted: data lines are shown
  silent,            // acquiring, but no data line for --silence: the instrument is asked again
  stopping,          // "K00" and "H" until "R0"
  wrong_instrument,  // another instrument answered after a reopen: its data is held back
  halted,            // ended: the instrument was stopped
  self_test_failed,  // ended: a self-test failed, nothing was started
  signal,            // ended by a signal
  no_answer,         // ended: a command was not answered (timeout or ESC)
  stop_abandoned,    // ended: the stop was given up (a second ESC)
};
constexpr int phase_count = 14;
// "contact", "data_mode", ..., "stop_abandoned": the names above.
const char* phase_name(Phase p);
bool phase_is_end(Phase p);

enum class LineKind { data, reply, rejected };
// A line that passed the check is data when it starts with "D", else a reply.
inline LineKind line_kind(bool valid, unsigned char first) {
  return !valid ? LineKind::rejected : first == 'D' ? LineKind::data : LineKind::reply;
}

struct SelfTest {
  bool rom_ok = false;
  bool ram_ok = false;
  bool data_ok = false;
  bool all_ok() const { return rom_ok && ram_ok && data_ok; }
};

struct Setup {
  std::string serial;                             // as sent (8 characters, blanks kept)
  std::string unit;                               // as sent
  std::optional<double> max_temp;                 // nullopt: the field was not a number
  std::array<std::string, channel_count> labels;  // [0] is channel 1, as sent
};

// The label of CHANNEL as sent; empty for a number outside 1..12.
std::string_view label_of(const Setup& setup, int channel);
// TEXT with trailing blanks cut.
std::string_view trim_right(std::string_view text);

struct Reading {
  std::uint64_t seq = 0;        // 1, 2, 3, ... in decoding order, no gaps
  std::int64_t unix_ns = 0;     // wall clock (UTC) when decoded
  std::int64_t elapsed_ns = 0;  // monotonic, since the program started
  std::optional<int> channel;   // nullopt: the field was not a number
  std::optional<double> temperature_K;
  std::optional<double> frequency_Hz;
};

struct ChannelState {
  int channel = 0;
  std::uint64_t count = 0;  // readings of this channel so far
  Reading last;
};

struct Counters {
  std::uint64_t data_lines = 0;  // valid data lines read, held back ones included
  std::uint64_t reply_lines = 0;
  std::uint64_t rejected_lines = 0;
  std::uint64_t command_retries = 0;
  std::uint64_t dropped_bytes = 0;  // from the dropped probe
  std::uint64_t held_lines = 0;     // data lines held back (read, not shown): before
                                    // the setup record, after a reopen, while the
                                    // instrument is taken up again
};

struct RecorderCounters {
  std::uint64_t rows_written = 0;
  std::uint64_t rows_lost = 0;
  std::uint64_t rows_waiting = 0;  // in memory, not yet in the file
  bool stalled = false;            // the last write failed
};

// The coarse history of the whole run (the monitor's), and how far the
// read-back of the record files has got.
struct HistoryNote {
  bool reading = false;                 // the record files are being read back
  int file = 0;                         // the one being read, 1-based, newest first
  int files = 0;                        // as many as are read back
  std::uint64_t skipped_lines = 0;      // torn, malformed, another instrument's
  std::uint64_t skipped_files = 0;      // not a record of this program's
  std::optional<std::int64_t> since_s;  // start of the oldest bucket kept (Unix s)
};

struct State {
  Phase phase = Phase::contact;
  std::optional<SelfTest> self_test;
  std::optional<Setup> setup;
  Counters counters;
  std::optional<RecorderCounters> recorder;             // only when recording
  std::vector<ChannelState> channels;                   // those with readings, by number
  std::uint64_t last_seq = 0;                           // seq of the newest reading
  std::int64_t started_unix_ns = 0;                     // when the program started
  std::int64_t taken_elapsed_ns = 0;                    // when this snapshot was taken (elapsed clock)
  std::optional<std::int64_t> last_reading_elapsed_ns;  // the newest reading's, on that clock
  HistoryNote history;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // A reading just decoded, with the setup as known then (nullptr before
  // the record was read). Runs on the program's thread under the readings
  // mutex: copy what is needed and return, never wait.
  virtual void on_reading(const Reading& reading, const Setup* setup) = 0;
  // The phase changed. Same rules.
  virtual void on_phase(Phase) {}
};

void note_phase(Phase p);
void note_self_test(const SelfTest& t);
void note_setup(const Setup& s);
void note_reading(std::optional<int> channel, std::optional<double> temperature_K,
                  std::optional<double> frequency_Hz);
void note_line(LineKind kind);
void note_retry();

// The phase last noted; lock-free, for the monitor's threads too.
Phase current_phase();

// The program's thread only, no lock: every caller (DODATALINE, the reopen
// check, the take-up after a silence, the service's notes at the wait
// points) runs there.
void hold_back(bool on);
bool holding_back();
bool hold_data_line();
void hold_until_setup();
// The newest reading's time on the elapsed clock (0: none yet).
std::int64_t last_reading_ns();

// The command being sent until it is accepted (protocol::send_until): its payload and
// since when, on the elapsed clock. The program's thread only, no lock.
void note_command(std::string_view payload);
void note_command_done();
struct PendingCommand {
  std::string payload;
  std::int64_t since_ns = 0;
};
const std::optional<PendingCommand>& pending_command();

State snapshot();
void add_sink(Sink* sink);
void remove_sink(Sink* sink);
void set_dropped_probe(std::function<std::uint64_t()> probe);
void set_recorder_probe(std::function<RecorderCounters()> probe);
void note_history(const HistoryNote& note);
void note_history_since(std::optional<std::int64_t> since_s);
HistoryNote history_note();
// The recorder probe's counters alone (cheaper than a snapshot); nullopt
// when not recording.
std::optional<RecorderCounters> recorder_counters();
void reset();

// The clocks the readings are stamped with.
std::int64_t unix_now_ns();
std::int64_t elapsed_now_ns();

}  // namespace readings
