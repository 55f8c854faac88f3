// Taking the instrument up again: after a silence while acquiring, and after
// the port was taken again (reopen_check.h).
//
// The run as first designed never asks the instrument again once it
// acquires; an instrument that lost its power for a moment comes back out of
// data mode and not streaming, and would never send another line. So, once
// acquiring:
//
//   at_wait()        at every wait point of the program's thread (the run
//                    watch), outside a command's wait: when no data line has
//                    come for the silence bound (set_silence(); 0: never) it
//                    says so once (a warning), holds data back
//                    (readings::hold_back), notes the phase silent and asks:
//                    "?" until "!", then "D" until the setup record, as every
//                    command goes (protocol::send_until, its 2-second wait each try),
//                    and compares the serial number with SERIALNUM. Another
//                    one: one warning, the phase wrong_instrument, asked again
//                    at the same pace. The same one: start_again(), the hold
//                    ends, the phase is acquiring again and one line (info)
//                    says how long it was without data and whether data had
//                    come back by itself meanwhile.
//   start_again(p)   after the serial number matched, for a run that was in
//                    phase P: the start as at the first start, data mode
//                    (ESC "D" until "R0") and the self-tests ("X", noted for
//                    readings), then for a run that acquired "G" until "R0";
//                    at the prompt only the first two, during the stop
//                    nothing. A failed self-test ends the run (the phase
//                    self_test_failed): nothing is started.
//   Attempt          made by whoever asks the instrument (the silence's
//                    re-contact, the reopen check) for as long as it asks:
//                    running() and since_ns() say that one runs and since
//                    when, for --timeout (the whole attempt is bounded) and
//                    for a stop request (which then ends the run at once:
//                    nothing is sent to stop what may be another instrument).
//   due_ms()         when the silence falls due, for a wait that would
//                    otherwise sleep past it (pc::set_wait_duty).
//
// What the re-contact takes is held back: a data line read while the
// instrument is not known to be the run's own is counted, never shown,
// recorded or served.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "readings.h"

namespace take_up {

struct Line {
  // One line for stderr: a fault (warning) or a recovery (info).
  std::function<void(bool warning, const std::string& text)> report;
  // Ends the run now in phase P (main's exit path); does not return.
  std::function<void(readings::Phase p)> end;
  // Reopens of the port so far.
  std::function<std::uint64_t()> reopens;
};
void set_line(Line l);
void set_silence(std::int64_t ns);

void at_wait();
void start_again(readings::Phase resume);
int due_ms();
// A recovery for the report (info): the instrument answered again.
void report_back(const std::string& text);

class Attempt {
 public:
  Attempt();
  ~Attempt();
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

 private:
  bool outer_;
};
bool running();
std::int64_t since_ns();
// What the run waits for while the silence's re-contact runs.
std::string waiting_text();

void reset();  // for tests

}  // namespace take_up
