// How a run stops: what each stop request, signal and bound does in each
// phase of the run, and the exit status it leads to. The run watch (main.cpp)
// and the headless signal filter carry it out; the keys at the prompt and
// while acquiring are the program's own (READKEY, MONITOR).
//
//                 ESC         second ESC  headless    headless    signal,     --timeout   silence
//                             (stopping)  1st signal  2nd signal  terminal
//   before        give up  5  -           end before  at once     at once     give up  5  -
//   acquisition                           acq.     0  128+N       128+N
//   prompt        start    -  -           stop     0  at once     at once     -           -
//                                                     128+N       128+N
//   acquiring     stop     0  -           stop     0  at once     at once     give up  5  take up
//                                                     128+N       128+N                   again -
//   stopping      abandon  6  abandon  6  stop     0  at once     at once     give up  5  -
//                                                     128+N       128+N
//   checking      give up  5  -           give up  5  at once     at once     give up  5  -
//                                                     128+N       128+N
//
//   give up    the run ends now, no_answer: the command (or the check) went
//              unanswered; nothing is sent to stop the instrument. ESC gives
//              up only while a command waits; at a timeout it is the command
//              waiting --timeout (in the stop a signal asked for: the stop's
//              bound, --timeout or 10 s), or the whole check.
//   start      any key at the prompt starts acquisition (READKEY).
//   stop       the orderly stop: K00, then H, until "R0" (MONITOR ends on
//              ESC, or on the stop a headless signal asks for); the run ends
//              halted.
//   abandon    the stop is given up once it has gone unanswered for
//              abandon_after_ns (a double press while the instrument answers
//              at once still stops it in order): stop_abandoned. Every ESC
//              in the stop is a second one: the first asked for it.
//   end before acquisition
//              nothing was started, so nothing is stopped: the run ends at
//              the next wait point, once the signal is taken.
//   at once    the port given back as CLOSESER does, the tty and terminal
//              restored, exit 128 + the signal number (the platform's
//              ending signals; a headless run filters only SIGTERM, SIGINT
//              and SIGHUP, and only the first of them).
//   take up again
//              the instrument is asked again (take_up.h): the run is then
//              in the checking phase.
//   -          the event does not occur there, or does nothing.
//
// "checking" is the phase of a re-contact: after a silence, or after the
// port was taken again (reopen_check.h). Later failures (no answer to the
// stop, a self-test failed when started again, output lost) give their own
// statuses (cli/outcome.h); the statuses here are those of the cell alone.
#pragma once

#include <cstdint>
#include <optional>

#include "readings.h"

namespace stop {

enum class Phase { before_acquisition, prompt, acquiring, stopping, checking };
constexpr int phase_count = 5;

enum class Event {
  esc,
  second_esc,
  headless_signal,
  headless_second_signal,
  terminal_signal,
  timeout,
  silence,
};
constexpr int event_count = 7;

enum class Action {
  none,                    // -
  give_up,                 // ends: no_answer
  start,                   // at the prompt: acquisition starts
  stop_in_order,           // K00, H; ends: halted
  abandon,                 // ends: stop_abandoned
  end_before_acquisition,  // ends at the next wait point
  at_once,                 // ends: by the signal
  take_up_again,           // the re-contact
};

// The exit status of a cell: a number, 128 + the signal, or none where the
// run goes on.
constexpr int by_signal = -128;
constexpr int no_status = -1;

struct Rule {
  Action action;
  int status;
};

// The table above: rules[phase][event].
// clang-format off: one row of the table above a line.
inline constexpr Rule rules[phase_count][event_count] = {
    // ESC                  second ESC             1st headless signal
    // 2nd headless signal  terminal signal        --timeout              silence
    {{Action::give_up, 5},
     {Action::none, no_status},
     {Action::end_before_acquisition, 0},
     {Action::at_once, by_signal},
     {Action::at_once, by_signal},
     {Action::give_up, 5},
     {Action::none, no_status}},
    {{Action::start, no_status},
     {Action::none, no_status},
     {Action::stop_in_order, 0},
     {Action::at_once, by_signal},
     {Action::at_once, by_signal},
     {Action::none, no_status},
     {Action::none, no_status}},
    {{Action::stop_in_order, 0},
     {Action::none, no_status},
     {Action::stop_in_order, 0},
     {Action::at_once, by_signal},
     {Action::at_once, by_signal},
     {Action::give_up, 5},
     {Action::take_up_again, no_status}},
    {{Action::abandon, 6},
     {Action::abandon, 6},
     {Action::stop_in_order, 0},
     {Action::at_once, by_signal},
     {Action::at_once, by_signal},
     {Action::give_up, 5},
     {Action::none, no_status}},
    {{Action::give_up, 5},
     {Action::none, no_status},
     {Action::give_up, 5},
     {Action::at_once, by_signal},
     {Action::at_once, by_signal},
     {Action::give_up, 5},
     {Action::none, no_status}},
};
// clang-format on

constexpr Rule rule(Phase p, Event e) { return rules[static_cast<int>(p)][static_cast<int>(e)]; }

// The row of a run in readings' phase P; TAKING_UP: a re-contact runs
// (take_up::running()). None for a run that has ended.
std::optional<Phase> phase_of(readings::Phase p, bool taking_up);

// True where the run watch takes the keys: where ESC is the watch's to
// carry out (give up, abandon), not the program's (start, stop).
bool watch_takes_keys(Phase p);

// A second ESC abandons the stop once the stop has waited this long.
constexpr std::int64_t abandon_after_ns = 1'000'000'000;
// The bound of the stop a headless signal asks for without --timeout.
constexpr std::int64_t default_stop_bound_ns = 10'000'000'000;

// What falls due at a wait point, and why: the run ends with it.
enum class Due {
  nothing,
  end_before_acquisition,  // a headless signal before anything was started
  stop_request_in_check,   // a headless signal during a re-contact
  check_timeout,           // the re-contact has run --timeout
  abandon,                 // a second ESC, the stop unanswered abandon_after_ns
  stop_bound,              // the headless stop unanswered within its bound
  command_timeout,         // the command unanswered --timeout
};

// The stop requests of one run and its bounds, for the run watch. Times are
// readings::elapsed_now_ns(). The watch asks, in this order:
// due_at_wait() first, then during a re-contact on_esc(checking) for each ESC
// and due_in_check(), then on_esc() for the keys it takes in its phase and
// due_for_command() while a command waits.
class Policy {
 public:
  // --timeout (0: none); the headless stop is bounded by it, or by
  // default_stop_bound_ns without it.
  void set_timeout(std::int64_t timeout_ns);
  std::int64_t timeout_ns() const { return timeout_ns_; }
  std::int64_t stop_bound_ns() const { return stop_bound_ns_; }

  // ESC taken by the watch in phase P: the rule's action. give_up: the
  // caller ends the run (before acquisition only while a command waits);
  // abandon: noted, it falls due in due_for_command().
  Action on_esc(Phase p);
  // The first headless SIGTERM, SIGINT or SIGHUP at NOW in phase P (none: the
  // run has ended): the rule's action, noted for the watch. stop_in_order:
  // the caller asks for the stop.
  Action on_headless_signal(std::optional<Phase> p, std::int64_t now_ns);

  Due due_at_wait() const;
  // During a re-contact that runs since CHECK_SINCE.
  Due due_in_check(std::int64_t check_since_ns, std::int64_t now_ns) const;
  // While a command waits since COMMAND_SINCE; STOPPING: the run is in the
  // stop (K00, H).
  Due due_for_command(bool stopping, std::int64_t command_since_ns, std::int64_t now_ns) const;

 private:
  std::int64_t timeout_ns_ = 0;
  std::int64_t stop_bound_ns_ = default_stop_bound_ns;
  std::int64_t stop_asked_ns_ = -1;  // the headless stop: when it was asked for
  bool second_esc_ = false;
  bool end_before_acquisition_ = false;
  bool stop_in_check_ = false;
};

}  // namespace stop
