#include "exit.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "signals.h"

namespace pc {

namespace {

struct Exit {
  std::atomic<bool> exiting{false};
  std::recursive_mutex mutex;  // held while the exit actions run
  std::vector<std::function<void()>> actions;
  bool atexit_registered = false;
};

// Never destroyed: the actions must still be there when std::exit runs them.
Exit& state() {
  static Exit* const e = new Exit;
  return *e;
}

void run_at_normal_exit() { run_exit_actions(); }

std::atomic<int> g_output_error{0};

}  // namespace

void at_exit(std::function<void()> fn) {
  Exit& e = state();
  std::lock_guard guard(e.mutex);
  e.actions.push_back(std::move(fn));
  if (!e.atexit_registered) {
    e.atexit_registered = true;
    std::atexit(run_at_normal_exit);
  }
}

// Each action is taken off the list before it runs, so a nested call (an
// action that ends the program itself) only runs the ones still left.
void run_exit_actions() {
  Exit& e = state();
  std::lock_guard guard(e.mutex);
  while (!e.actions.empty()) {
    std::function<void()> fn = std::move(e.actions.back());
    e.actions.pop_back();
    try {
      fn();
    } catch (...) {
      // An exit path goes on: the actions after this one still give things back.
    }
  }
}

void exit_now(int status) {
  state().exiting.store(true);
  run_exit_actions();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

bool exiting() { return state().exiting.load(); }

bool begin_exit() { return !state().exiting.exchange(true); }

void note_output_error(int err) {
  if (err == EPIPE) {
    note_signal(SIGPIPE);  // the reader has gone: the run ends as a signal ends it
    return;
  }
  int none = 0;
  g_output_error.compare_exchange_strong(none, err);
}

int output_error() { return g_output_error.load(); }

}  // namespace pc
