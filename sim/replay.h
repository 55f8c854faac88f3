// --replay LOG: the instrument's side of a frame log played back to a host.
//
// The run played is the last one in the file (from its last "start" entry;
// the whole file when it has none). Its instrument lines are sent as they
// went over the line (line ends included, a line cut at 255 characters
// together with its rest, dropped bytes put back where they were lost, what
// was left in the ring last); its host frames are what the host must send,
// in order. Each host frame that comes is compared with the next one the
// log has: the same bytes, and the instrument lines after it are sent at
// the log's pace from the moment it came (SPEED times faster), each so that
// its last byte goes out when the log's time says, at BAUD x SPEED; a host
// frame that comes early lets the lines the log had before it go at once.
// Any other frame, or one after the log's last, ends the replay: failure()
// names the frame's number in the run (frames counted from 1, both ways)
// and its line in the file. played_out(now) holds once every item has been
// played, or while the host's next frame is later than the log had it by 3 s
// (a run stopped by a signal in the log, whose host here is not asked to
// stop), but for the start of acquisition, which waits for a person at the
// prompt; let_go() makes the frames that still come from the host after the
// last no divergence: the event loop has ended the host's run then.
//
//   make_replay_script(text, name)      the items of LOG's text, or a
//                                       ReplayError whose what() names the
//                                       file and line
//   ReplaySession(script, baud, speed)  a peer for the event loop
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "line_assembler.h"
#include "session.h"
#include "transmitter.h"

namespace sim {

// The simulator's exit status when a replay diverged.
inline constexpr int replay_diverged_status = 10;

// How much later than the log the host's next frame may come before the
// replay counts as played out.
inline constexpr SimTime replay_late = std::chrono::seconds(3);

// The largest log --replay takes. A log is read whole and its script held
// in memory (about five times the log's size at the peak). A frame log takes
// some 76 bytes a data line: 128 MiB is 13 hours at a 9600-baud line's full
// rate (37 lines a second), two days at the simulator's 12 a second.
inline constexpr std::size_t max_replay_bytes = std::size_t{128} << 20;

class ReplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ReplayItem {
  bool from_host = false;
  std::string frame;  // host: the frame expected (no line end); instr: for the log
  std::string bytes;  // instr: what goes on the line, its line end included
  framelog::End end = framelog::End::none;
  SimTime at{};            // the log's time of its last byte
  std::size_t number = 0;  // frame number in the run; 0: not a frame (left)
  std::size_t line = 0;    // in the file
};

struct ReplayScript {
  std::string name;  // the log, for messages
  std::vector<ReplayItem> items;
  std::size_t runs = 0;  // runs in the file
};

// Never reads beyond TEXT; throws ReplayError for a log it cannot play.
ReplayScript make_replay_script(std::string_view text, const std::string& name);

class ReplaySession final : public Peer {
 public:
  ReplaySession(ReplayScript script, int baud, double speed);

  std::optional<SimTime> next_due() const override;
  std::vector<LogEntry> take_log() override;
  std::optional<std::string> failure() const override { return failure_; }
  bool played_out(SimTime now) const override;
  std::string played_out_why() const override;
  bool finished() const override { return !failure_ && next_ >= script_.items.size() && transmitter_.empty(); }
  std::optional<std::string> account() const override;
  void let_go() override { let_go_ = true; }

 private:
  SimTime due(const ReplayItem& item) const;
  void send(const ReplayItem& item, SimTime at);
  void advance(SimTime now, std::string& out) override;
  void on_line(const std::string& line, char end, SimTime now) override;

  ReplayScript script_;
  int baud_;  // the pace of the bytes: BAUD x SPEED (0: unpaced)
  double speed_;
  Transmitter transmitter_;
  std::size_t next_ = 0;  // the next item of the script
  SimTime anchor_{};      // when the last host frame came (or the start)
  SimTime anchor_at_{};   // and its time in the log
  std::vector<LogEntry> log_;
  std::vector<framelog::End> ends_;  // of the lines queued, for the log
  std::optional<std::string> failure_;
  bool let_go_ = false;
};

}  // namespace sim
