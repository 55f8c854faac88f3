/*
 * Runs the simulated instrument in virtual time: Peer::step() sends what is due, then passes
 * completed host lines to on_line() and advances after each. Session checks the framing, lets the
 * instrument handle the payload and queues the replies; advance() adds data lines when the
 * transmitter is idle. Replies and data both leave through send(), which adds the check digits and
 * the configured faults. The outage window, fixed at the first start of streaming, silences both
 * paths through out_at().
 */
#include "session.h"

#include <algorithm>
#include <utility>

#include "line.h"

namespace sim {

namespace {

// After a stall (the caller did not run for a while) the stream carries on
// from the present instead of sending everything it missed at once.
constexpr SimTime catch_up_limit = std::chrono::milliseconds(250);

}  // namespace

// The altered seed gives the faults a sequence of their own. A rate below 1 counts as 1, which
// avoids a division by zero; a rate of 12 gives a period of about 83.3 ms.
Session::Session(const InstrumentConfig& config)
    : config_(config),
      instrument_(config),
      data_(config),
      transmitter_(config.baud),
      fault_random_(config.seed ^ 0xFA017ULL),
      line_period_(SimTime(std::chrono::seconds(1)) / std::max(config.rate, 1)) {}

std::string Peer::step(SimTime now, std::string_view received) {
  std::string out;
  advance(now, out);
  if (!received.empty()) {
    std::vector<std::string> lines;
    std::vector<char> ends;
    assembler_.feed(received, lines, &ends);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      on_line(lines[i], ends[i], now);
      advance(now, out);
    }
  }
  return out;
}

void Session::on_line(const std::string& line, char end, SimTime now) {
  const auto payload = frame_payload(line);
  log_.push_back(
      LogEntry{now, LogEntry::Direction::rx, line, !payload, end == '\n' ? framelog::End::lf : framelog::End::cr});
  if (!payload || out_at(now)) return;
  const bool was_streaming = instrument_.streaming();
  const auto replies = instrument_.handle(*payload);
  // Streaming has just begun: the first data line is due at once, yet follows the replies, which
  // are queued below before advance() runs again. The outage is set once: with outage_at 5 and
  // outage_for 2, a start at 3 s puts it from 8 s up to 10 s.
  if (!was_streaming && instrument_.streaming()) {
    next_data_ = now;
    if (!first_go_) first_go_ = now;
    const auto& f = config_.faults;
    if (f.outage_for > 0 && !outage_from_) {
      const auto seconds = [](double s) {
        return std::chrono::duration_cast<SimTime>(std::chrono::duration<double>(s));
      };
      outage_from_ = now + seconds(f.outage_at);
      outage_until_ = *outage_from_ + seconds(f.outage_for);
    }
  }
  for (const auto& reply : replies) send(reply, now);
}

void Session::advance(SimTime now, std::string& out) {
  for (;;) {
    std::vector<SentLine> started;
    transmitter_.send_due(now, out, started);
    for (auto& s : started)
      log_.push_back(LogEntry{s.at, s.noise ? LogEntry::Direction::noise : LogEntry::Direction::tx,
                              std::move(s.frame), false, log_end(config_.end)});
    // Data is made one line at a time, so a reply waits behind one data line at most.
    if (!transmitter_.empty()) return;  // the next byte is not due yet
    if (out_at(now) || !instrument_.streaming() || !any_channel_streams()) return;

    SimTime due = std::max(next_data_, transmitter_.free_at());
    if (due > now) return;
    // A lag of 200 ms is still made up line by line; after 2 s, due jumps to now and the missed
    // lines are dropped.
    if (now - due > catch_up_limit) due = now;
    const auto payload = data_.next(instrument_.streaming_channels(),
                                    std::chrono::duration<double>(due - first_go_.value_or(due)).count());
    if (!payload) return;
    send(*payload, due);
    // Back to back when the line is slower than the rate asks for.
    next_data_ = std::max(next_data_ + line_period_, due);
  }
}

void Session::send(const std::string& payload, SimTime at) {
  const auto& f = config_.faults;
  std::uint16_t crc = crc16(payload);
  // The XOR value is never 0, so a spoiled CRC always differs from the right one. A fault that is
  // off draws no random number.
  if (f.bad_crc > 0 && fault_random_.chance(f.bad_crc))
    crc ^= static_cast<std::uint16_t>(fault_random_.between(1, 0xFFFF));
  const std::string framed = payload + check_digits(crc);

  if (f.noise > 0 && fault_random_.chance(f.noise)) {
    std::string garbage;
    for (int n = fault_random_.between(1, 8); n > 0; --n) {
      char b;
      // A CR or LF would end a line at the host; without them the garbage runs into the front of
      // the frame behind it.
      do {
        b = static_cast<char>(fault_random_.next() & 0xFF);
      } while (b == '\r' || b == '\n');
      garbage.push_back(b);
    }
    transmitter_.push_noise(std::move(garbage), at);
  }
  std::string bytes = framed;
  bytes += line_end_bytes(config_.end);
  transmitter_.push(std::move(bytes), framed, at);
}

// More than a query: a call during the outage also resets the instrument. The end is exclusive.
bool Session::out_at(SimTime now) {
  if (!outage_from_ || now < *outage_from_ || now >= *outage_until_) return false;
  instrument_.power_on();
  return true;
}

bool Session::any_channel_streams() const {
  const auto on = instrument_.streaming_channels();
  return std::any_of(on.begin(), on.end(), [](bool b) { return b; });
}

// Follows the conditions in advance(): streaming with no channel on must give nullopt, or the
// caller would be woken for a line that is not made.
std::optional<SimTime> Session::next_due() const {
  if (!transmitter_.empty()) return transmitter_.next_byte_time();
  if (instrument_.streaming() && any_channel_streams()) return std::max(next_data_, transmitter_.free_at());
  return std::nullopt;
}

std::vector<LogEntry> Session::take_log() { return std::exchange(log_, {}); }

}  // namespace sim
