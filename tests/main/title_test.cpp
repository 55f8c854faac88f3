// The terminal's title: where the run is and what it waits for, and once a
// command has gone unanswered a while, the fix the run's end would name.
#include "title.h"

#include <gtest/gtest.h>

namespace {

using readings::Phase;

// Each title is compared whole, so a change of wording must be made here too. A command unanswered
// for 1 s adds nothing, while the cases from 3 s up name the command and the seconds:
// 4'200'000'000 ns reads as 4 s. The long hint about cable and baud rate belongs to the contact
// phase.
TEST(RunTitle, NamesTheDeviceTheUrlAndWhatTheRunWaitsFor) {
  struct Case {
    const char* name;
    // Filled by position: port, URL, phase, command sent, nanoseconds without an answer, and
    // whether there is a keyboard. An empty URL leaves out the comma and address after the port.
    TitleFacts facts;
    std::string expected;
  } cases[] = {
      {"contact, just asked",
       {"/dev/ttyS0", "", Phase::contact, "?", 1'000'000'000, true},
       "tambrixole-demo on /dev/ttyS0: waiting for contact"},
      {"served",
       {"/dev/pts/4", "http://127.0.0.1:40123/", Phase::acquiring, std::nullopt, 0, true},
       "tambrixole-demo on /dev/pts/4, http://127.0.0.1:40123/: acquiring"},
      {"contact, unanswered 4 s",
       {"/dev/ttyS0", "", Phase::contact, "?", 4'200'000'000, true},
       "tambrixole-demo on /dev/ttyS0: waiting for contact, no answer to \"?\" for 4 s: check that the "
       "instrument is switched on, its cable plugged in and its line set to 9600 baud 8N1, and that /dev/ttyS0 "
       "is its port (name another with -d PATH); ESC gives up"},
      {"another command unanswered: no contact hint",
       {"/dev/ttyS0", "", Phase::self_test, "X", 3'000'000'000, true},
       "tambrixole-demo on /dev/ttyS0: waiting for the self-tests, no answer to \"X\" for 3 s; ESC gives up"},
      {"the stop unanswered: ESC does not give up there",
       {"/dev/ttyS0", "", Phase::stopping, "H", 5'000'000'000, true},
       "tambrixole-demo on /dev/ttyS0: stopping the instrument, no answer to \"H\" for 5 s"},
      {"silent while acquiring",
       {"/dev/ttyS0", "", Phase::silent, std::nullopt, 0, true},
       "tambrixole-demo on /dev/ttyS0: no data line for a while: asking the instrument again"},
      {"no keyboard",
       {"/dev/ttyS0", "", Phase::setup, "D", 9'000'000'000, false},
       "tambrixole-demo on /dev/ttyS0: reading the setup record, no answer to \"D\" for 9 s"},
  };
  // EXPECT lets the remaining cases run after one fails, and the name tells which it was.
  for (const auto& c : cases) EXPECT_EQ(run_title(c.facts), c.expected) << c.name;
}

}  // namespace
