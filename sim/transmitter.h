// The instrument's transmitter in virtual time: a queue of lines that go out
// byte by byte at the pace of the line (10 bits a character at `baud`), or
// all at once when unpaced (baud 0).
//
// Byte k of an unbroken run starting at time T goes out at T + k * 10 / baud
// seconds, computed from T each time so the pace never drifts. A byte queued
// while the line is idle starts a new run at the time it was queued.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

// Time since the simulator started.
using SimTime = std::chrono::nanoseconds;

// A line (or a burst of noise before one) that began to go out: when, and
// what the log shows of it.
struct SentLine {
  SimTime at;
  std::string frame;
  bool noise = false;  // garbage bytes, not a line
};

class Transmitter {
 public:
  explicit Transmitter(int baud) : baud_(baud) {}

  // Queues BYTES (the line as it goes on the wire; FRAME is what the log
  // shows of it) at time AT, behind everything queued before.
  void push(std::string bytes, std::string frame, SimTime at);
  // Queues BYTES of noise at time AT; the log shows every byte of it.
  void push_noise(std::string bytes, SimTime at);

  bool empty() const { return queue_.empty(); }
  // Time the next queued byte goes out. Only when !empty().
  SimTime next_byte_time() const;
  // Earliest time a byte queued from now on could go out: when the byte
  // last sent has left the line.
  SimTime free_at() const;

  // Sends every byte due by NOW: appends it to OUT, and each line whose first
  // byte went to STARTED.
  void send_due(SimTime now, std::string& out, std::vector<SentLine>& started);

 private:
  struct Item {
    std::string bytes;
    std::string frame;
    SimTime queued;
    bool noise = false;
    std::size_t sent = 0;
  };
  SimTime run_time(std::uint64_t k) const;

  int baud_;
  std::deque<Item> queue_;
  SimTime run_start_{};         // start of the current run of bytes
  std::uint64_t run_sent_ = 0;  // bytes sent in it (less than baud: see send_due)
};

}  // namespace sim
