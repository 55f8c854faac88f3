#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "exit.h"
#include "signals.h"
#include "wait_point.h"

namespace {

class ExitAndSignals : public testing::Test {
 protected:
  // The children re-run this program, so no thread of the parent is copied.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void say(const char* s) {
  std::fputs(s, stderr);
  std::fflush(stderr);
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST_F(ExitAndSignals, AWaitPointWithNothingPendingReturns) {
  pc::at_wait_point();
  EXPECT_EQ(pc::pending_signal(), 0);
}

// The watch runs at every wait point but never inside itself, unless it
// says so for the waits of an exchange of its own.
int g_depth = 0, g_max_depth = 0, g_calls = 0;
bool g_again = false;
void nesting_watch() {
  ++g_calls;
  g_max_depth = std::max(g_max_depth, ++g_depth);
  if (g_depth == 1) {
    if (g_again) {
      pc::WatchAgain nested;
      pc::at_wait_point();  // a wait point inside the watch's own exchange
    } else {
      pc::at_wait_point();
    }
    pc::at_wait_point();  // and after it: kept out again
  }
  --g_depth;
}

TEST_F(ExitAndSignals, TheWatchNestsOnlyWhereItSaysSo) {
  pc::set_wait_watch(nesting_watch);
  for (bool again : {false, true}) {
    g_depth = g_max_depth = g_calls = 0;
    g_again = again;
    pc::at_wait_point();
    EXPECT_EQ(g_calls, again ? 2 : 1);
    EXPECT_EQ(g_max_depth, again ? 2 : 1);
  }
  pc::set_wait_watch(nullptr);
}

TEST_F(ExitAndSignals, ExitNowRunsActionsLastRegisteredFirst) {
  EXPECT_EXIT(
      {
        pc::at_exit([] { say("console;"); });
        pc::at_exit([] { say("line;"); });
        pc::exit_now(3);
      },
      testing::ExitedWithCode(3), "^line;console;$");
}

TEST_F(ExitAndSignals, AnActionThatExitsAgainDoesNotRunAnyActionTwice) {
  EXPECT_EXIT(
      {
        pc::at_exit([] { say("first;"); });
        pc::at_exit([] {
          say("second;");
          pc::exit_now(7);
        });
        pc::at_exit([] { say("third;"); });
        pc::exit_now(5);
      },
      testing::ExitedWithCode(7), "^third;second;first;$");
}

TEST_F(ExitAndSignals, NormalExitRunsTheActions) {
  EXPECT_EXIT(
      {
        pc::at_exit([] { say("restored;"); });
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^restored;$");
}

TEST_F(ExitAndSignals, ASignalIsRecordedAndEndsTheRunAtTheNextWaitPoint) {
  EXPECT_EXIT(
      {
        pc::install_signal_handlers();
        pc::at_exit([] { say("restored;"); });
        pc::on_signal([](int signo) { std::fprintf(stderr, "signal %d;", signo); });
        std::raise(SIGTERM);
        if (pc::pending_signal() != SIGTERM || !readable(pc::signal_fd())) std::_Exit(99);
        say("still running;");  // the handler itself ends nothing
        pc::at_wait_point();
        std::_Exit(98);
      },
      testing::ExitedWithCode(128 + SIGTERM), "^still running;signal 15;restored;$");
}

TEST_F(ExitAndSignals, SigpipeIsIgnored) {
  EXPECT_EXIT(
      {
        pc::install_signal_handlers();
        std::raise(SIGPIPE);
        std::_Exit(pc::pending_signal() == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(ExitAndSignals, AWaitPointInsideTheExitPathDoesNothing) {
  EXPECT_EXIT(
      {
        pc::install_signal_handlers();
        pc::at_exit([] {
          std::raise(SIGINT);
          pc::at_wait_point();  // already exiting: must not start over
          say("action;");
        });
        pc::exit_now(4);
      },
      testing::ExitedWithCode(4), "^action;$");
}

// A wait sleeps no longer than the wait duty allows, and as long as it
// would without one otherwise.
int g_due_ms = -1;
TEST_F(ExitAndSignals, AWaitDutyBoundsTheWait) {
  EXPECT_EQ(pc::bounded_wait_ms(-1), -1) << "no duty set";
  pc::set_wait_duty([] { return g_due_ms; });
  struct Case {
    int wait, due, slept;
  } cases[] = {{-1, -1, -1}, {-1, 250, 250}, {100, 250, 100}, {500, 250, 250}, {-1, 0, 0}, {0, 7, 0}};
  for (const auto& c : cases) {
    g_due_ms = c.due;
    EXPECT_EQ(pc::bounded_wait_ms(c.wait), c.slept) << c.wait << " with a duty due in " << c.due;
  }
  pc::set_wait_duty(nullptr);
  EXPECT_EQ(pc::bounded_wait_ms(100), 100);
}

}  // namespace
