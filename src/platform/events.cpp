#include "events.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>


namespace pc {

namespace {

// Touched by the signal handler: lock-free atomics only.
std::atomic<int> g_pending{0};
std::atomic<int> g_signal_write{-1};

struct Events {
  int signal_read = -1;
  std::atomic<bool> exiting{false};
  std::recursive_mutex mutex;  // held while the exit actions run
  std::vector<std::function<void()>> actions;
  std::function<void(int)> on_signal;
  bool atexit_registered = false;
};

// Never destroyed: the actions must still be there when std::exit runs them.
Events& events() {
  static Events* const e = [] {
    auto* ev = new Events;
    int p[2];
    if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) == 0) {
      ev->signal_read = p[0];
      g_signal_write.store(p[1]);
    }
    return ev;
  }();
  return *e;
}

extern "C" void record_signal(int signo) {
  const int saved_errno = errno;
  int none = 0;
  g_pending.compare_exchange_strong(none, signo);  // the first one counts
  const int fd = g_signal_write.load();
  const unsigned char b = static_cast<unsigned char>(signo);
  if (fd >= 0) {
    [[maybe_unused]] ssize_t r = ::write(fd, &b, 1);
  }
  errno = saved_errno;
}

void run_at_normal_exit() { run_exit_actions(); }

}  // namespace

namespace {
std::size_t (*g_receive_budget)() = nullptr;  // the program's thread's
}  // namespace

void set_receive_budget(std::size_t (*budget)()) { g_receive_budget = budget; }

std::size_t receive_budget() { return g_receive_budget ? g_receive_budget() : SIZE_MAX; }

namespace {

// What a crash puts back. Written by the main thread before anything can
// crash on it; read only by crash_signal(), which must use async-signal-safe
// calls alone.
constexpr int crash_slots = 4;
struct CrashTermios {
  std::atomic<int> fd{-1};
  std::atomic<unsigned> order{0};  // later registrations are put back first
  termios saved{};
};
std::atomic<unsigned> g_crash_order{0};
CrashTermios g_crash_termios[crash_slots];
std::atomic<int> g_crash_text_fd{-1};
char g_crash_text[64];
std::atomic<std::size_t> g_crash_text_len{0};

extern "C" void crash_signal(int signo) {
  // Newest first, as the exit actions do: two settings saved for one
  // terminal (the keys' mode over the screen's) end with the oldest.
  unsigned below = ~0u;
  for (int n = 0; n < crash_slots; ++n) {
    CrashTermios* next = nullptr;
    for (CrashTermios& slot : g_crash_termios) {
      const unsigned order = slot.order.load();
      if (slot.fd.load() >= 0 && order < below && (!next || order > next->order.load())) next = &slot;
    }
    if (!next) break;
    below = next->order.load();
    ::tcsetattr(next->fd.load(), TCSANOW, &next->saved);
  }
  const int fd = g_crash_text_fd.load();
  const std::size_t len = g_crash_text_len.load();
  if (fd >= 0 && len > 0) {
    [[maybe_unused]] ssize_t r = ::write(fd, g_crash_text, len);
  }
  // The handler was reset to the default on entry (SA_RESETHAND) and the
  // signal is not blocked in here (SA_NODEFER): this ends the process.
  ::raise(signo);
}

}  // namespace

void crash_restore_termios(int fd, const termios* saved) {
  for (CrashTermios& slot : g_crash_termios) {
    if (slot.fd.load() == fd) slot.fd.store(-1);
  }
  if (saved == nullptr) return;
  for (CrashTermios& slot : g_crash_termios) {
    if (slot.fd.load() != -1) continue;
    slot.saved = *saved;
    slot.order.store(++g_crash_order);
    slot.fd.store(fd);
    return;
  }
}

void crash_restore_output(int fd, std::string_view bytes) {
  g_crash_text_len.store(0);
  const std::size_t len = std::min(bytes.size(), sizeof g_crash_text);
  std::memcpy(g_crash_text, bytes.data(), len);
  g_crash_text_fd.store(fd);
  g_crash_text_len.store(len);
}

const std::vector<int>& ending_signals() {
  static const std::vector<int> list = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                        SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
  return list;
}

void install_signal_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    events();  // the self-pipe exists before the first signal can arrive
    struct sigaction sa {};
    sa.sa_handler = record_signal;
    sigemptyset(&sa.sa_mask);
    for (int signo : ending_signals()) ::sigaction(signo, &sa, nullptr);
    // A failed write (EPIPE, EFBIG) is handled where it happens.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signo : {SIGPIPE, SIGXFSZ}) ::sigaction(signo, &ignore, nullptr);
    struct sigaction crash {};
    crash.sa_handler = crash_signal;
    crash.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&crash.sa_mask);
    for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signo, &crash, nullptr);
  });
}

int signal_fd() { return events().signal_read; }

int pending_signal() { return g_pending.load(); }

void on_signal(std::function<void(int signo)> handler) {
  Events& e = events();
  std::lock_guard guard(e.mutex);
  e.on_signal = std::move(handler);
}

namespace {
std::atomic<bool (*)(int)> g_signal_filter{nullptr};
std::atomic<void (*)()> g_wait_watch{nullptr};
}  // namespace

void set_signal_filter(bool (*keep_running)(int signo)) { g_signal_filter = keep_running; }

namespace {
std::atomic<int> g_output_error{0};
}  // namespace

void note_output_error(int err) {
  if (err == EPIPE) {
    record_signal(SIGPIPE);  // the reader has gone: the run ends as a signal ends it
    return;
  }
  int none = 0;
  g_output_error.compare_exchange_strong(none, err);
}

int output_error() { return g_output_error.load(); }
void set_wait_watch(void (*watch)()) { g_wait_watch = watch; }

namespace {
bool g_watching = false;  // the main thread's: the watch may wait itself
}  // namespace

WatchAgain::WatchAgain() : was_watching_(g_watching) { g_watching = false; }
WatchAgain::~WatchAgain() { g_watching = was_watching_; }

void check_signal() {
  Events& e = events();
  if (void (*watch)() = g_wait_watch.load(); watch && !e.exiting.load()) {
    if (!g_watching) {
      g_watching = true;
      watch();
      g_watching = false;
    }
  }
  const int signo = g_pending.load();
  if (signo == 0) return;
  if (e.exiting.load()) return;  // already on the way out
  unsigned char drain[64];
  while (::read(e.signal_read, drain, sizeof drain) > 0) {
  }
  if (bool (*filter)(int) = g_signal_filter.load(); filter && filter(signo)) {
    g_pending.store(0);  // taken: the next signal counts again
    return;
  }
  if (e.exiting.exchange(true)) return;
  std::function<void(int)> handler;
  {
    std::lock_guard guard(e.mutex);
    handler = e.on_signal;
  }
  if (handler) handler(signo);
  exit_now(128 + signo);
}

namespace {
std::atomic<int (*)()> g_wait_duty{nullptr};
}  // namespace

void set_wait_duty(int (*due_ms)()) { g_wait_duty = due_ms; }

int bounded_wait_ms(int ms) {
  int (*due_ms)() = g_wait_duty.load();
  const int due = due_ms ? std::max(due_ms(), -1) : -1;
  if (due < 0) return ms;
  return ms < 0 ? due : std::min(ms, due);
}

void at_exit(std::function<void()> fn) {
  Events& e = events();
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
  Events& e = events();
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
  events().exiting.store(true);
  run_exit_actions();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace pc
