// The stop policy: each phase and event gives the action and exit status of
// the table in stop_policy.h, the status is the one the run's outcome then
// ends with (cli's exit_status), and the bounds fall due when they should.
#include "stop_policy.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include "outcome.h"

namespace {

using stop::Action;
using stop::Due;
using stop::Event;
using stop::Phase;

// Times given to the policy are in nanoseconds, so 7 * s is 7 s and 4'900'000'000 is 4.9 s.
constexpr std::int64_t s = 1'000'000'000;

// Names a row of the table for the failure messages. The enum's value is the index and nothing
// checks its range, so the names must stay in the order of stop::Phase, and a new phase needs a
// name here.
const char* phase_name(Phase p) {
  static const char* const names[] = {"before acquisition", "prompt", "acquiring", "stopping", "checking"};
  return names[static_cast<int>(p)];
}

// The outcome a run ends with after ACTION taken in phase P (SIGTERM for a
// signal); nullopt where the action does not end the run by itself.
std::optional<Outcome> outcome_after(Action action, Phase p) {
  // Only the fields that tell one ending from another are set; the rest keep the defaults of
  // Outcome.
  Outcome o;
  // True for acquiring, stopping and checking.
  o.acquired = p != Phase::before_acquisition && p != Phase::prompt;
  switch (action) {
    // The table expects 5 for this ending in whichever phase it comes, before acquisition as well
    // as after it.
    case Action::give_up: o.end = readings::Phase::no_answer; break;
    case Action::abandon: o.end = readings::Phase::stop_abandoned; break;
    case Action::stop_in_order: o.end = readings::Phase::halted; break;
    // Only the signal is set and the end phase is left at its default, so the status has to come
    // from the signal: 128 + SIGTERM.
    case Action::at_once: o.signal = SIGTERM; break;
    // The end phase here is one the run was merely passing through, with stopped_by_signal set
    // beside it; the table expects status 0 for the pair.
    case Action::end_before_acquisition:
      o.end = readings::Phase::setup;
      o.stopped_by_signal = true;
      break;
    // none, start and take_up_again let the run go on, so there is no outcome to take a status
    // from.
    default: return std::nullopt;
  }
  return o;
}

// Each row is held against two things: the rule that stop::rule gives, and the status exit_status
// works out from the outcome such an action leads to. A change to either one alone shows up here.
TEST(StopPolicy, EachPhaseAndEventHasItsActionAndStatus) {
  // Neither is an exit status as it stands: by_signal says that the status depends on the signal,
  // no_status that the action does not end the run.
  const int at_once = stop::by_signal, none = stop::no_status;
  struct Case {
    Phase phase;
    Event event;
    Action action;
    int status;
  } cases[] = {
      {Phase::before_acquisition, Event::esc, Action::give_up, 5},
      {Phase::before_acquisition, Event::second_esc, Action::none, none},
      {Phase::before_acquisition, Event::headless_signal, Action::end_before_acquisition, 0},
      {Phase::before_acquisition, Event::headless_second_signal, Action::at_once, at_once},
      {Phase::before_acquisition, Event::terminal_signal, Action::at_once, at_once},
      {Phase::before_acquisition, Event::timeout, Action::give_up, 5},
      {Phase::before_acquisition, Event::silence, Action::none, none},
      {Phase::prompt, Event::esc, Action::start, none},
      {Phase::prompt, Event::second_esc, Action::none, none},
      {Phase::prompt, Event::headless_signal, Action::stop_in_order, 0},
      {Phase::prompt, Event::headless_second_signal, Action::at_once, at_once},
      {Phase::prompt, Event::terminal_signal, Action::at_once, at_once},
      {Phase::prompt, Event::timeout, Action::none, none},
      {Phase::prompt, Event::silence, Action::none, none},
      {Phase::acquiring, Event::esc, Action::stop_in_order, 0},
      {Phase::acquiring, Event::second_esc, Action::none, none},
      {Phase::acquiring, Event::headless_signal, Action::stop_in_order, 0},
      {Phase::acquiring, Event::headless_second_signal, Action::at_once, at_once},
      {Phase::acquiring, Event::terminal_signal, Action::at_once, at_once},
      {Phase::acquiring, Event::timeout, Action::give_up, 5},
      {Phase::acquiring, Event::silence, Action::take_up_again, none},
      {Phase::stopping, Event::esc, Action::abandon, 6},
      {Phase::stopping, Event::second_esc, Action::abandon, 6},
      {Phase::stopping, Event::headless_signal, Action::stop_in_order, 0},
      {Phase::stopping, Event::headless_second_signal, Action::at_once, at_once},
      {Phase::stopping, Event::terminal_signal, Action::at_once, at_once},
      {Phase::stopping, Event::timeout, Action::give_up, 5},
      {Phase::stopping, Event::silence, Action::none, none},
      {Phase::checking, Event::esc, Action::give_up, 5},
      {Phase::checking, Event::second_esc, Action::none, none},
      {Phase::checking, Event::headless_signal, Action::give_up, 5},
      {Phase::checking, Event::headless_second_signal, Action::at_once, at_once},
      {Phase::checking, Event::terminal_signal, Action::at_once, at_once},
      {Phase::checking, Event::timeout, Action::give_up, 5},
      {Phase::checking, Event::silence, Action::none, none},
  };
  // Five phases by seven events make 35 rows. A phase or event added to the policy stops the build
  // until its rows are here. Only the number of rows is counted, so keep each pair to a single
  // row.
  static_assert(std::size(cases) == stop::phase_count * stop::event_count);
  for (const auto& c : cases) {
    // The event appears as its enum value, as only phases have names here.
    const std::string where =
        std::string(phase_name(c.phase)) + ", event " + std::to_string(static_cast<int>(c.event));
    const stop::Rule r = stop::rule(c.phase, c.event);
    EXPECT_EQ(r.action, c.action) << where;
    EXPECT_EQ(r.status, c.status) << where;
    // The status the table gives is the one the run then exits with.
    if (const auto o = outcome_after(r.action, c.phase)) {
      // by_signal is turned into the real status first. For acquiring with terminal_signal the
      // rule is at_once and by_signal, the outcome carries SIGTERM (15 on POSIX systems), and both
      // sides come to 143.
      const int want = r.status == stop::by_signal ? 128 + SIGTERM : r.status;
      EXPECT_EQ(exit_status(*o), want) << where;
    } else {
      // An action that lets the run go on must not carry a status, not even 0, which would read as
      // a good end.
      EXPECT_EQ(r.status, stop::no_status) << where;
    }
  }
}

// The row depends on the run's phase and on whether a re-contact is under way. With taking_up set,
// prompt and stopping move to the checking row; a phase that has ended the run has no row, even
// with taking_up set, as no_answer shows.
TEST(StopPolicy, TheRowOfEachPhaseOfTheRun) {
  using P = readings::Phase;
  const struct {
    P phase;
    bool taking_up;
    std::optional<Phase> row;
  } cases[] = {
      {P::contact, false, Phase::before_acquisition},
      {P::setup, false, Phase::before_acquisition},
      {P::prompt, false, Phase::prompt},
      {P::prompt, true, Phase::checking},
      {P::acquiring, false, Phase::acquiring},
      {P::silent, true, Phase::checking},
      {P::wrong_instrument, true, Phase::checking},
      {P::stopping, false, Phase::stopping},
      {P::stopping, true, Phase::checking},
      {P::halted, false, std::nullopt},
      {P::no_answer, true, std::nullopt},
      {P::signal, false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stop::phase_of(c.phase, c.taking_up), c.row) << readings::phase_name(c.phase) << " " << c.taking_up;
  // The watch takes the keys where ESC is its own to carry out.
  EXPECT_TRUE(stop::watch_takes_keys(Phase::before_acquisition));
  // At the prompt ESC means start and while acquiring it means stop in order, so the watch leaves
  // the keys alone there. In the other three rows ESC gives up or abandons.
  EXPECT_FALSE(stop::watch_takes_keys(Phase::prompt));
  EXPECT_FALSE(stop::watch_takes_keys(Phase::acquiring));
  EXPECT_TRUE(stop::watch_takes_keys(Phase::stopping));
  EXPECT_TRUE(stop::watch_takes_keys(Phase::checking));
}

// A run's requests, then what is due at one wait point.
TEST(StopPolicy, WhatFallsDueAtAWaitPoint) {
  // One row is a small story: a policy with its timeout, the requests made to it, one question at
  // a wait point and the answer expected.
  struct Case {
    const char* name;
    // In seconds; 0 stands for a run without --timeout, where a command may wait an hour and
    // nothing falls due.
    double timeout_s;
    // Makes the requests; an empty lambda means that nobody asked for a stop.
    std::function<void(stop::Policy&)> before;
    // Takes the policy as const, so asking cannot change what is due. The last two arguments of
    // due_for_command are the command's start and the present time, and a bound is due once
    // reached: 2 s to 7 s meets a timeout of 5 s. After a headless signal the bound runs from the
    // request instead: asked at 10 s with a timeout of 3 s, it falls at 13 s, though the command
    // began at 5 s.
    std::function<Due(const stop::Policy&)> at_wait;
    Due due;
  } cases[] = {
      {"no --timeout: a command waits for ever", 0, [](auto&) {},
       [](const auto& p) { return p.due_for_command(false, 0, 3600 * s); }, Due::nothing},
      {"--timeout 5: not yet at 4.9 s", 5, [](auto&) {},
       [](const auto& p) { return p.due_for_command(false, 0, 4'900'000'000); }, Due::nothing},
      {"--timeout 5: at 5 s", 5, [](auto&) {},
       [](const auto& p) { return p.due_for_command(false, 2 * s, 7 * s); }, Due::command_timeout},
      {"the stop, --timeout 5", 5, [](auto&) {}, [](const auto& p) { return p.due_for_command(true, 0, 5 * s); },
       Due::command_timeout},
      {"a second ESC: the stop unanswered 0.9 s", 0, [](auto& p) { p.on_esc(Phase::stopping); },
       [](const auto& p) { return p.due_for_command(true, 0, 900'000'000); }, Due::nothing},
      {"a second ESC: the stop unanswered 1 s", 0, [](auto& p) { p.on_esc(Phase::stopping); },
       [](const auto& p) { return p.due_for_command(true, 0, s); }, Due::abandon},
      {"a second ESC comes before the timeout", 1, [](auto& p) { p.on_esc(Phase::stopping); },
       [](const auto& p) { return p.due_for_command(true, 0, s); }, Due::abandon},
      {"ESC before acquisition notes nothing", 0, [](auto& p) { p.on_esc(Phase::before_acquisition); },
       [](const auto& p) { return p.due_for_command(true, 0, 10 * s); }, Due::nothing},
      {"headless stop: 10 s bound from the request", 0,
       [](auto& p) { p.on_headless_signal(Phase::acquiring, 10 * s); },
       [](const auto& p) { return p.due_for_command(true, 11 * s, 19'900'000'000); }, Due::nothing},
      {"headless stop: its bound reached", 0, [](auto& p) { p.on_headless_signal(Phase::acquiring, 10 * s); },
       [](const auto& p) { return p.due_for_command(true, 11 * s, 20 * s); }, Due::stop_bound},
      {"headless stop: --timeout is its bound, from the request", 3,
       [](auto& p) { p.on_headless_signal(Phase::stopping, 10 * s); },
       [](const auto& p) { return p.due_for_command(true, 5 * s, 12 * s); }, Due::nothing},
      {"headless stop: --timeout bound reached", 3, [](auto& p) { p.on_headless_signal(Phase::stopping, 10 * s); },
       [](const auto& p) { return p.due_for_command(true, 5 * s, 13 * s); }, Due::stop_bound},
      {"headless signal before acquisition", 0,
       [](auto& p) { p.on_headless_signal(Phase::before_acquisition, s); },
       [](const auto& p) { return p.due_at_wait(); }, Due::end_before_acquisition},
      {"headless signal during a re-contact", 0, [](auto& p) { p.on_headless_signal(Phase::checking, s); },
       [](const auto& p) { return p.due_in_check(0, s); }, Due::stop_request_in_check},
      {"headless signal after the end", 0, [](auto& p) { p.on_headless_signal(std::nullopt, s); },
       [](const auto& p) {
         // Puts both questions and returns whichever is due, so the row passes only if neither is.
         // At 100 s the 10 s bound of a headless stop would be long past, had the signal been
         // noted.
         return p.due_at_wait() != Due::nothing ? p.due_at_wait() : p.due_for_command(true, 0, 100 * s);
       },
       Due::nothing},
      {"a re-contact within --timeout", 5, [](auto&) {}, [](const auto& p) { return p.due_in_check(s, 5 * s); },
       Due::nothing},
      {"a re-contact for --timeout", 5, [](auto&) {}, [](const auto& p) { return p.due_in_check(s, 6 * s); },
       Due::check_timeout},
      {"a re-contact without --timeout", 0, [](auto&) {},
       [](const auto& p) { return p.due_in_check(0, 3600 * s); }, Due::nothing},
  };
  for (const auto& c : cases) {
    // A fresh policy for each row, so that an ESC or signal noted in one cannot make something due
    // in the next.
    stop::Policy p;
    p.set_timeout(static_cast<std::int64_t>(c.timeout_s * 1e9));
    // The timeout is set by now, so it is already in force when the row's requests are noted.
    c.before(p);
    EXPECT_EQ(c.at_wait(p), c.due) << c.name;
  }
}

}  // namespace
