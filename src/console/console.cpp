#include "console.h"

#include <poll.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

#include "events.h"

namespace console {

namespace {

// No bound: a key, a wake-up (received line), a signal or a resize ends a
// wait, so an idle program makes no system calls at all.
constexpr int wait_bound_ms = -1;

// While lines keep coming (the idle probe busy), a key check shows the
// screen on the first pass and then on every eighth only: a burst is not
// drawn (or flushed) line by line, and no row waits longer than eight lines.
constexpr unsigned busy_show_every = 8;

std::atomic<Console*> g_current{nullptr};
Console* g_installed = nullptr;  // owned; kept to the end of the process
std::function<bool()> g_idle_probe;

bool idle_busy() { return g_idle_probe && g_idle_probe(); }

void sleep_until(std::chrono::steady_clock::time_point deadline) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
  // steady_clock is CLOCK_MONOTONIC on Linux.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

Console::Console(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
  screen_.set_sink(backend_.get());
}

Console::Console() = default;

Console::~Console() { Console::shutdown(); }

void Console::take_keys() {
  if (keys_.empty()) backend_->take_keys(keys_);
}

// Only a wake-up the last wait saw (or could not tell about) is drained: an
// empty eventfd costs no read. One that came since is no stale one: it is a
// line, and the next wait rightly returns at once for it.
void Console::drain_wake() {
  if (!wake_may_wait_) return;
  wake_may_wait_ = false;
  pc::drain_wake();
}

void Console::show() {
  backend_->present(screen_);
  shown_version_ = screen_.version();
}

unsigned Console::wait_once(bool ask_probe) {
  if (ask_probe && idle_busy()) {
    if (busy_passes_++ % busy_show_every == 0) {
      show();
      drain_wake();
    }
    return 0;
  }
  busy_passes_ = 0;
  // A check that has just put new output on the screen returns without
  // sleeping: a key typed in answer to that output (a prompt) must reach the
  // next read, not a check that began before the prompt could be seen.
  const bool fresh_output = screen_.version() != shown_version_;
  show();
  drain_wake();
  if (ask_probe && (fresh_output || idle_busy())) return 0;
  const unsigned seen = backend_->wait(pc::bounded_wait_ms(wait_bound_ms));
  if (seen & ready::wake) wake_may_wait_ = true;
  pc::check_signal();
  return seen;
}

// Every key check and read looks for a pending signal first, so a loop over
// them ends at once on Ctrl-C however many keys are waiting.
bool Console::key_avail() {
  pc::check_signal();
  if (headless_) {
    if (!stop_requested_) wait_once(true);
    return stop_requested_;
  }
  take_keys();
  if (!keys_.empty()) return true;
  if (backend_->input_ended()) {
    show();
    const bool due = end_esc_waiting_;
    end_esc_waiting_ = true;
    return due;
  }
  // The keys were looked at above; after a wait only what it saw is read.
  if (wait_once(true) & ready::keys) take_keys();
  return !keys_.empty();
}

unsigned char Console::read_key() {
  pc::check_signal();
  if (headless_) {
    if (!stop_requested_) return 0x0D;
    stop_requested_ = false;
    return 0x1B;
  }
  for (take_keys(); keys_.empty();) {
    if (backend_->input_ended()) {
      show();
      end_esc_waiting_ = false;
      return 0x1B;
    }
    if (wait_once(false) & ready::keys) take_keys();
  }
  const unsigned char key = keys_.front();
  keys_.pop_front();
  return key;
}

void Console::set_headless(bool on) {
  headless_ = on;
  if (on && backend_) backend_->stop_keys();
}

std::optional<unsigned char> Console::take_pressed_key() {
  if (headless_) return std::nullopt;
  if (backend_) take_keys();
  if (keys_.empty()) return std::nullopt;
  const unsigned char key = keys_.front();
  keys_.pop_front();
  return key;
}

void Console::wait_event() {
  pc::check_signal();
  if (backend_) wait_once(false);
}

void Console::delay_ms(int ms) {
  using clock = std::chrono::steady_clock;
  show();
  pc::check_signal();
  if (ms <= 0) return;
  const auto deadline = clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = deadline - clock::now();
    if (left <= clock::duration::zero()) return;
    const int fd = pc::signal_fd();
    if (fd < 0) return sleep_until(deadline);
    // Rounded up, so the poll never ends before the deadline.
    const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left_ms)) > 0) {
      pc::check_signal();
      // Still here: the pipe spoke without a pending signal. Sleep out the
      // rest rather than poll a readable pipe in a loop.
      return sleep_until(deadline);
    }
  }
}

void Console::shutdown() {
  if (shut_) return;
  shut_ = true;
  screen_.finish_line();
  if (backend_) backend_->shutdown(screen_);
}

Console& install(std::unique_ptr<Backend> backend) {
  static bool restore_registered = false;
  Console* old = g_installed;
  if (old) old->shutdown();
  auto* fresh = new Console(std::move(backend));
  g_installed = fresh;
  Console* expected = old;
  if (!g_current.compare_exchange_strong(expected, fresh)) {
    expected = nullptr;
    g_current.compare_exchange_strong(expected, fresh);
  }
  delete old;
  if (!restore_registered) {
    restore_registered = true;
    pc::at_exit([] { console::shutdown(); });
  }
  return *fresh;
}

Console& current() {
  if (Console* c = g_current.load()) return *c;
  return install_default();
}

void set_idle_probe(std::function<bool()> busy) { g_idle_probe = std::move(busy); }

void shutdown() {
  if (g_installed) g_installed->shutdown();
}

namespace detail {
Console* set_current(Console* console) { return g_current.exchange(console); }
bool has_installed() { return g_installed != nullptr; }
Console& installed() { return *g_installed; }
}  // namespace detail

}  // namespace console
