// After the port was taken again (a hang-up, then the device back: see
// TtyLine), data is taken only from the instrument the run began with.
//
// Where the device itself says which one it is (a USB adapter with a serial
// number) the line's own check of the descriptor is enough and nothing is
// sent. Behind anything else (a pty through a link made anew, an adapter
// without a serial number) another instrument may answer, so the run asks
// (namespace reopen):
//
//   hook(known)      the line's reopen hook, inside the wait point that
//                    reopened it, before the first byte: once the run knows
//                    its instrument (the setup record is in, the run is not
//                    over) and the device does not say which one it is, data
//                    lines are held back from then on (readings::hold_back):
//                    counted, not shown, recorded or served.
//   check()          at every wait point of the program's thread (the run
//                    watch), while data is held back and no check runs: "?"
//                    until "!", then "D" until the setup record, as every
//                    command goes (protocol::send_until), and its serial
//                    number compared with SERIALNUM. The same one: it is
//                    started again as at the first start
//                    (take_up::start_again: it may have lost its power
//                    meanwhile), the hold ends and the run goes on where it
//                    was (its own command, if one was waiting, is sent again
//                    after its wait runs out). Another one: one line for
//                    Line::report, the phase wrong_instrument, the device
//                    refused (given back; looked for again not before 2 s),
//                    what it still sent drained and counted, and the check
//                    asks again once the port is taken again. The check's
//                    own waits run the watch too (pc::WatchAgain): --timeout
//                    (for the whole check: a take_up::Attempt) and signals
//                    hold there.
//   checking()       true while a check runs: the watch ends the run on a
//                    stop request then, without K00 or H (waiting_text()
//                    says what the run was waiting for).
//
// The check runs at a wait point, inside whatever the run was doing (a
// command's reply wait, a key check, the prompt). Nothing of the run's own
// is in S or CRCOUT across a wait point (each is set before it is read), so
// the check may use them; the waiting command's reply wait goes on after it,
// only without the lines the check took.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace reopen {

// The line the check works on (set_line(), once at the start).
struct Line {
  std::function<std::uint64_t()> reopens;          // reopens so far
  std::function<void(std::uint64_t)> refuse;       // give back the device of reopen N
  std::function<void(const std::string&)> report;  // one line for stderr
};
void set_line(Line line);

void hook(bool known);
void check();
bool checking();
std::string waiting_text();

}  // namespace reopen
