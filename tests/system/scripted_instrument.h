// An instrument played by the test itself on a pty, for what the simulator
// does not do: go silent after "G", or pour out bytes at a chosen moment.
// It answers "?", ESC "D", "X" (all passed) and "D" (the simulator's default
// setup record) at once; what follows the setup reply and "G" is the
// script's. Run the program alone on port().
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "pseudo_terminal.h"

namespace systest {

struct InstrumentScript {
  bool answer_stop = true;           // "K00" and "H" get "R0"
  std::string after_setup;           // bytes sent right after the setup record
  std::string after_go;              // bytes sent right after the reply to "G"
  sim::InstrumentConfig instrument;  // what the setup record says
};

class ScriptedInstrument {
 public:
  explicit ScriptedInstrument(InstrumentScript script);
  ~ScriptedInstrument();
  ScriptedInstrument(const ScriptedInstrument&) = delete;
  ScriptedInstrument& operator=(const ScriptedInstrument&) = delete;

  const std::string& port() const { return pty_.path; }
  // Payloads of the valid commands received so far, in order.
  std::vector<std::string> received() const;
  bool wait_received(const std::string& payload) const;
  // Sends BYTES now (framed lines: use data_line()).
  void send(const std::string& bytes);
  // Whether the script's bytes after the setup record have all been taken
  // by the pty.
  bool setup_extra_sent() const { return setup_extra_sent_; }
  // Whether the program has read everything sent so far (the pty holds
  // nothing for it).
  bool all_taken() const;

 private:
  void serve();
  void reply(const std::string& payload);

  InstrumentScript script_;
  testing_support::Pty pty_;  // held open by the instrument too, so the port stays up between opens
  std::atomic<bool> stop_{false};
  std::atomic<bool> setup_extra_sent_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// A framed data line with its CR LF: "D 03 295.50 4999.875" + check digits.
std::string data_line(int channel, double kelvin, double hertz);
// A framed line with its CR LF.
std::string framed(const std::string& payload);
// The host's bytes BUF (N of them) added to PARTIAL, the line so far: each
// frame ended by CR whose check digits hold goes to ON_PAYLOAD, payload only.
void take_frames(std::string& partial, const char* buf, std::size_t n,
                 const std::function<void(const std::string&)>& on_payload);

}  // namespace systest
