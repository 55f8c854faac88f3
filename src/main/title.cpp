/*
 * Composes one title line from the facts passed in: the phase gives the base wording, and a
 * command unanswered for long enough adds how long it has waited and the fix to try.
 */
#include "title.h"

#include "hints.h"
#include "outcome.h"

namespace {

const char* phase_words(readings::Phase p) {
  using readings::Phase;
  switch (p) {
    case Phase::contact: return "waiting for contact";
    case Phase::data_mode: return "switching to data mode";
    case Phase::self_test: return "waiting for the self-tests";
    case Phase::setup: return "reading the setup record";
    case Phase::prompt: return "press a key to start acquisition";
    case Phase::acquiring: return "acquiring";
    case Phase::silent: return "no data line for a while: asking the instrument again";
    case Phase::stopping: return "stopping the instrument";
    case Phase::wrong_instrument: return "another instrument answered: its data is held back";
    case Phase::halted:
    case Phase::self_test_failed:
    case Phase::signal:
    case Phase::no_answer:
    case Phase::stop_abandoned: break;
  }
  return "ended";
}

}  // namespace

std::string run_title(const TitleFacts& f) {
  std::string title = "tambrixole-demo on " + f.device;
  if (!f.url.empty()) title += ", " + f.url;
  title += ": ";
  // A wait of 2,999,999,999 ns still gets the short title, one of 3,000,000,000 ns the long one.
  // An ended phase stays short however long the wait was.
  if (!f.unanswered || f.waited_ns < title_patience_ns || readings::phase_is_end(f.phase))
    return title + phase_words(f.phase);
  title += std::string(phase_words(f.phase)) + ", no answer to " + command_text(*f.unanswered) + " for " +
           std::to_string(f.waited_ns / 1'000'000'000) + " s";
  Outcome o;
  o.end = readings::Phase::no_answer;
  o.unanswered = *f.unanswered;
  o.device = f.device;
  title += contact_fix(o);
  // Relies on the order of Phase's enumerators: only those declared before prompt get the ESC
  // hint.
  if (f.keyboard && f.phase < readings::Phase::prompt) title += "; ESC gives up";
  return title;
}
