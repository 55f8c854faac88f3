/*
 * Turns a frame log into a list of items and plays the instrument's side of it against a live
 * host. make_replay_script() builds the items; ReplaySession walks them with next_, which
 * advance() moves over instrument items as they fall due and on_line() moves past a host item when
 * the expected frame arrives. Times are reckoned from an anchor, the last matching host frame, and
 * scaled by the speed. A mismatch sets failure_, after which nothing new is queued but bytes
 * already queued still go out.
 */
#include "replay.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "line.h"

namespace sim {

namespace {

using framelog::Entry;
using framelog::Kind;

std::string quoted(std::string_view bytes) {
  std::string out;
  framelog::append_quoted(out, bytes);
  return out;
}

struct LostBytes {
  std::uint64_t at = 0;
  std::string bytes;
};

// BYTES with the dropped bytes put back where they were lost.
std::string with_drops(std::string bytes, std::vector<LostBytes>& drops) {
  // Highest offset first, so an insertion does not shift the places still to be filled: "abcd"
  // with X lost at 1 and Y at 3 becomes "abcYd", then "aXbcYd". An offset beyond the end is taken
  // as the end.
  std::stable_sort(drops.begin(), drops.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
  for (const auto& d : drops) bytes.insert(std::min<std::size_t>(d.at, bytes.size()), d.bytes);
  drops.clear();
  return bytes;
}

}  // namespace

// One unreadable line anywhere rejects the log, even in a run that would not be played. Lost bytes
// wait in drops until the next instr or left entry takes them; host entries leave them waiting.
ReplayScript make_replay_script(std::string_view text, const std::string& name) {
  framelog::ReadResult r = framelog::read_log(text);
  if (!r.errors.empty()) {
    std::string why = name + ": " + r.errors.front();
    if (r.errors.size() > 1) why += " (and " + std::to_string(r.errors.size() - 1) + " more lines like it)";
    throw ReplayError(why + "; a frame log has lines as tambrixole-demo --log writes them");
  }
  ReplayScript script;
  script.name = name;
  script.runs = std::max<std::size_t>(1, r.starts.size());
  const std::size_t begin = r.starts.empty() ? 0 : r.starts.back();
  std::vector<LostBytes> drops;
  std::size_t frames = 0;
  for (std::size_t i = begin; i < r.entries.size(); ++i) {
    Entry& e = r.entries[i];  // its bytes moved into the item: a long log is held once
    ReplayItem item;
    item.at = SimTime(e.elapsed_ns);
    item.line = e.line;
    item.end = e.end;
    switch (e.kind) {
      case Kind::host:
        item.from_host = true;
        item.frame = std::move(e.bytes);
        item.number = ++frames;
        break;
      case Kind::instr:
      case Kind::left:
        item.frame = with_drops(std::move(e.bytes), drops);
        item.bytes = item.frame + std::string(framelog::end_bytes(e.end));
        if (e.kind == Kind::instr) {
          item.number = ++frames;
        } else {
          // Leftover bytes are no complete line: they keep number 0 and so do not count as a
          // frame.
          item.end = framelog::End::none;
          if (item.bytes.empty()) continue;
        }
        break;
      case Kind::dropped: drops.push_back({e.at, e.bytes}); continue;
      case Kind::phase:
      case Kind::start: continue;
    }
    script.items.push_back(std::move(item));
  }
  // Bytes lost after the last instrument line have no line to go back into, so they become an item
  // of their own, at the last item's time.
  if (!drops.empty()) {
    ReplayItem tail;
    tail.frame = tail.bytes = with_drops({}, drops);
    tail.at = script.items.empty() ? SimTime{} : script.items.back().at;
    script.items.push_back(std::move(tail));
  }
  if (frames == 0) throw ReplayError(name + ": no frames to replay (no host or instr lines in its last run)");
  return script;
}

// baud_ must stay declared before transmitter_, which is built from it. The cap at 1e9 keeps the
// cast within an int.
ReplaySession::ReplaySession(ReplayScript script, int baud, double speed)
    : script_(std::move(script)),
      baud_(baud > 0 ? static_cast<int>(std::min(1e9, std::round(baud * speed))) : 0),
      speed_(speed > 0 ? speed : 1),
      transmitter_(baud_) {}

// A byte takes ten bit times. At 9600 baud and speed 1, a 25-byte line logged 100 ms after the
// anchor frame is due at 75 ms, as its first 24 bytes take 25 ms.
SimTime ReplaySession::due(const ReplayItem& item) const {
  const auto since = std::chrono::duration<double, std::nano>(item.at - anchor_at_).count() / speed_;
  SimTime t = anchor_ + SimTime(static_cast<std::int64_t>(since));
  // Sent so that its last byte goes out at that time.
  if (baud_ > 0 && !item.bytes.empty())
    t -= SimTime(static_cast<std::int64_t>(item.bytes.size() - 1) * 10'000'000'000LL / baud_);
  return std::max(t, SimTime{});
}

// ends_ holds one entry per line pushed, in the same order, and advance() removes one as each line
// starts; an item without bytes must therefore add to neither.
void ReplaySession::send(const ReplayItem& item, SimTime at) {
  if (item.bytes.empty()) return;
  transmitter_.push(item.bytes, item.frame, at);
  ends_.push_back(item.end);
}

// After queueing an item the loop goes round again, so that its first bytes can leave in this same
// call.
void ReplaySession::advance(SimTime now, std::string& out) {
  for (;;) {
    std::vector<SentLine> started;
    transmitter_.send_due(now, out, started);
    for (auto& s : started) {
      log_.push_back(LogEntry{s.at, LogEntry::Direction::tx, std::move(s.frame), false, ends_.front()});
      ends_.erase(ends_.begin());
    }
    if (failure_ || next_ >= script_.items.size()) return;
    const ReplayItem& item = script_.items[next_];
    if (item.from_host || due(item) > now) return;
    send(item, now);
    ++next_;
  }
}

// The frame is logged before anything is decided, so one that diverges or comes after let_go()
// still shows in the log.
void ReplaySession::on_line(const std::string& line, char end, SimTime now) {
  log_.push_back(LogEntry{now, LogEntry::Direction::rx, line, !frame_payload(line),
                          end == '\n' ? framelog::End::lf : framelog::End::cr});
  if (failure_ || let_go_) return;
  std::size_t h = next_;
  while (h < script_.items.size() && !script_.items[h].from_host) ++h;
  if (h == script_.items.size() || script_.items[h].frame != line) {
    std::size_t number = 0;
    // Past the last host frame there is no item to name, so the number is one more than the
    // highest: 41 after a run of 40.
    for (const auto& item : script_.items) number = std::max(number, item.number);
    std::string what = script_.name;
    if (h < script_.items.size()) {
      number = script_.items[h].number;
      what += ":" + std::to_string(script_.items[h].line);
      what += ": the replay diverged at frame " + std::to_string(number) + ": the host sent " + quoted(line) +
              " where the log has " + quoted(script_.items[h].frame);
    } else {
      what += ": the replay diverged at frame " + std::to_string(number + 1) + ": the host sent " + quoted(line) +
              " after the log's last frame from the host";
    }
    failure_ = what;
    return;
  }
  // The lines the log had before this frame go now if they have not gone.
  for (; next_ < h; ++next_) send(script_.items[next_], now);
  next_ = h + 1;
  // Both anchors move together. If a frame logged at 5 s arrives at 7 s, a line logged at 5.2 s
  // has its last byte due at 7.2 s at speed 1.
  anchor_ = now;
  anchor_at_ = script_.items[h].at;
}

std::optional<SimTime> ReplaySession::next_due() const {
  if (!transmitter_.empty()) return transmitter_.next_byte_time();
  if (!failure_ && next_ < script_.items.size() && !script_.items[next_].from_host)
    return due(script_.items[next_]);
  return std::nullopt;
}

// The speed shortens the wait up to the frame's due time, but not the 3 s of grace after it.
bool ReplaySession::played_out(SimTime now) const {
  if (failure_ || !transmitter_.empty()) return false;
  if (next_ >= script_.items.size()) return true;
  const ReplayItem& item = script_.items[next_];
  // "G" comes when a key is pressed at the prompt: a person's time.
  return item.from_host && !item.frame.starts_with("G") && now >= due(item) + replay_late;
}

// Meant for when played_out() holds; otherwise the item at next_ may be an instrument line.
std::string ReplaySession::played_out_why() const {
  if (next_ >= script_.items.size()) return "nothing more to play";
  const ReplayItem& item = script_.items[next_];
  return "it had not sent " + quoted(item.frame) + " (frame " + std::to_string(item.number) + ", line " +
         std::to_string(item.line) + ") " + std::to_string(replay_late.count() / 1'000'000'000) +
         " s after the log's time for it";
}

// Numbers rise through the run, so the highest is the count, and unnumbered items do not disturb
// it. While the last bytes are still going out this can say 40 of 40, not finished.
std::optional<std::string> ReplaySession::account() const {
  std::size_t frames = 0, played = 0;
  for (std::size_t i = 0; i < script_.items.size(); ++i) {
    frames = std::max(frames, script_.items[i].number);
    if (i < next_) played = std::max(played, script_.items[i].number);
  }
  if (finished()) return script_.name + ": replay finished: all " + std::to_string(frames) + " frames played";
  return script_.name + ": replay not finished: " + std::to_string(played) + " of " + std::to_string(frames) +
         " frames played";
}

std::vector<LogEntry> ReplaySession::take_log() { return std::exchange(log_, {}); }

}  // namespace sim
