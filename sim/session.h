// One run of the instrument in virtual time, without I/O: bytes from the host
// go in, the bytes due on the line come out, and the caller says what time it
// is. The event loop drives it with the real clock; tests drive it by hand.
//
// step(now, received) first sends what fell due by NOW, then handles every
// command completed by RECEIVED (replies are queued at NOW behind the line
// already going out) and sends after each. While streaming, the next data line
// is made when the transmitter has nothing queued and its time has come:
// line k of a stream that began at T is due at T + k / rate, or as soon as
// the line is free when the rate cannot be met at the baud rate.
//
// With an outage (FaultConfig::outage_for), from outage_at after the first
// "G" the instrument sends nothing new and answers nothing (what was on the
// line goes on out, as a UART's last byte does) until the outage is over;
// it is then as after power-on (Instrument::power_on), on the same line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "data_source.h"
#include "instrument.h"
#include "line_assembler.h"
#include "log.h"
#include "random.h"
#include "transmitter.h"

namespace sim {

// What the event loop drives: the instrument, or the replay of a log.
class Peer {
 public:
  virtual ~Peer() = default;

  // Advances to NOW (never earlier than a previous call) with the bytes
  // RECEIVED from the host since; returns the bytes to send now: what fell
  // due, then for each line the bytes complete what it makes due (so a log
  // shows each reply behind its command).
  std::string step(SimTime now, std::string_view received = {});

  // When step should next be called even if nothing is received; nullopt
  // while there is nothing to send.
  virtual std::optional<SimTime> next_due() const = 0;

  // Log entries since the previous call, in time order.
  virtual std::vector<LogEntry> take_log() = 0;

  // Once the peer cannot go on (a replay that diverged): what to say.
  virtual std::optional<std::string> failure() const { return std::nullopt; }
  // A replay with nothing to play until the host acts, at NOW: every frame
  // of its log played, or the host's next frame later than the log had it
  // by replay_late (replay.h).
  virtual bool played_out(SimTime) const { return false; }
  // A replay played out: why ("nothing more to play", or the frame the
  // host has not sent).
  virtual std::string played_out_why() const { return {}; }
  // A replay: every frame of its log played.
  virtual bool finished() const { return false; }
  // A replay: how far it got, for the message at its end ("LOG: replay
  // finished: all 40 frames played"); nullopt for the instrument.
  virtual std::optional<std::string> account() const { return std::nullopt; }
  // A replay played out whose host was told to end: what it still sends
  // is logged, not compared.
  virtual void let_go() {}

 protected:
  // Sends what fell due by NOW into OUT.
  virtual void advance(SimTime now, std::string& out) = 0;
  // A line from the host, ended by END (CR or LF).
  virtual void on_line(const std::string& line, char end, SimTime now) = 0;

 private:
  LineAssembler assembler_;
};

class Session final : public Peer {
 public:
  explicit Session(const InstrumentConfig& config);

  std::optional<SimTime> next_due() const override;
  std::vector<LogEntry> take_log() override;

  const Instrument& state() const { return instrument_; }

 private:
  void advance(SimTime now, std::string& out) override;
  void on_line(const std::string& line, char end, SimTime now) override;
  void send(const std::string& payload, SimTime at);
  bool any_channel_streams() const;
  // Whether NOW falls in the outage; the instrument is powered on afresh as
  // it begins.
  bool out_at(SimTime now);

  InstrumentConfig config_;
  Instrument instrument_;
  DataSource data_;
  Transmitter transmitter_;
  RandomSource fault_random_;
  SimTime line_period_;
  SimTime next_data_{};
  std::optional<SimTime> outage_from_, outage_until_;  // set by the first "G"
  std::optional<SimTime> first_go_;                    // the first "G": where a cooldown's time starts
  std::vector<LogEntry> log_;
};

}  // namespace sim
