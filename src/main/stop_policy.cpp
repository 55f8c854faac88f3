/*
 * Turns stop requests into actions through the rules table and remembers them until the run watch
 * asks what is due. The on_ methods note a flag or a time; the const due_ methods weigh these
 * against the caller's clock, and ending the run is left to the caller. No flag is ever cleared,
 * so a Policy serves one run.
 */
#include "stop_policy.h"

namespace stop {

std::optional<Phase> phase_of(readings::Phase p, bool taking_up) {
  using P = readings::Phase;
  if (readings::phase_is_end(p)) return std::nullopt;
  // Tested before the phases, so a re-contact begun while acquiring gets the checking row.
  if (taking_up) return Phase::checking;
  if (p < P::prompt) return Phase::before_acquisition;
  if (p == P::prompt) return Phase::prompt;
  if (p == P::stopping) return Phase::stopping;
  return Phase::acquiring;  // silent and wrong_instrument outside a re-contact too
}

bool watch_takes_keys(Phase p) {
  const Action a = rule(p, Event::esc).action;
  return a == Action::give_up || a == Action::abandon;
}

void Policy::set_timeout(std::int64_t timeout_ns) {
  timeout_ns_ = timeout_ns;
  // Without a timeout the headless stop is still bounded, at 10 s.
  stop_bound_ns_ = timeout_ns > 0 ? timeout_ns : default_stop_bound_ns;
}

Action Policy::on_esc(Phase p) {
  const Action a = rule(p, Event::esc).action;
  if (a == Action::abandon) second_esc_ = true;
  return a;
}

Action Policy::on_headless_signal(std::optional<Phase> p, std::int64_t now_ns) {
  // After the end nothing is left to stop; the signal is taken all the same.
  const Action a = p ? rule(*p, Event::headless_signal).action : Action::none;
  switch (a) {
    case Action::give_up: stop_in_check_ = true; break;
    case Action::end_before_acquisition: end_before_acquisition_ = true; break;
    // A signal during a stop already under way also starts the bound, from the signal's time.
    case Action::stop_in_order: stop_asked_ns_ = now_ns; break;
    default: break;
  }
  return a;
}

Due Policy::due_at_wait() const { return end_before_acquisition_ ? Due::end_before_acquisition : Due::nothing; }

Due Policy::due_in_check(std::int64_t check_since_ns, std::int64_t now_ns) const {
  if (stop_in_check_) return Due::stop_request_in_check;
  if (timeout_ns_ > 0 && now_ns - check_since_ns >= timeout_ns_) return Due::check_timeout;
  return Due::nothing;
}

Due Policy::due_for_command(bool stopping, std::int64_t command_since_ns, std::int64_t now_ns) const {
  const std::int64_t waited = now_ns - command_since_ns;
  // Counted from the command, not the key: ESC at 0.3 s falls due at 1 s, ESC at 4 s at once.
  if (stopping && second_esc_ && waited >= abandon_after_ns) return Due::abandon;
  // The headless stop has its own bound, from the request on.
  if (stopping && stop_asked_ns_ >= 0)
    return now_ns - stop_asked_ns_ >= stop_bound_ns_ ? Due::stop_bound : Due::nothing;
  if (timeout_ns_ > 0 && waited >= timeout_ns_) return Due::command_timeout;
  return Due::nothing;
}

}  // namespace stop
