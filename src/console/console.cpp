#include "console.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "exit.h"
#include "wait_point.h"
#include "plain_backend.h"

namespace console {

namespace {

// While lines keep coming (the idle probe busy), a key check shows the
// screen on the first pass and then on every eighth only: a burst is not
// drawn (or flushed) line by line, and no row waits longer than eight lines.
constexpr unsigned busy_show_every = 8;

// What a key check sleeps for; the line's bytes end it only when the idle
// probe is busy after them.
constexpr unsigned check_wants =
    pc::waited::keys | pc::waited::resize | pc::waited::signal | pc::waited::back | pc::waited::line;

std::atomic<Console*> g_current{nullptr};
Console* g_installed = nullptr;  // owned; kept to the end of the process
std::function<bool()> g_idle_probe;

bool idle_busy() { return g_idle_probe && g_idle_probe(); }

}  // namespace

Console::Console(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
  screen_.set_sink(backend_.get());
}

Console::Console() = default;

Console::~Console() { Console::shutdown(); }

void Console::take_keys(bool seen) {
  if (keys_.empty()) backend_->take_keys(keys_, seen);
}

void Console::show() {
  backend_->present(screen_);
  if (screen_.version() != shown_version_) keys_looked_ = false;
  shown_version_ = screen_.version();
}

unsigned Console::wait(int ms, unsigned want, bool (*until)()) {
  if (backend_) return backend_->wait(ms, want, until);
  return wait_for_events(-1, ms, -1, until);
}

// The console's one wait. It sleeps on through bytes that bring the program
// no work, and returns (0) at DEADLINE (none: no bound), or once it has seen
// one of WANT: the keys, a resize, the signal pipe, the line's device back
// (pc::waited::), or with pc::waited::line bytes after which the idle probe is busy.
// A signal is looked at whatever WANT is, and on every return but the
// deadline the watch runs (pc::at_wait_point): this is a wait point. A wait
// that comes back with nothing before DEADLINE was cut short by a bound from
// outside (a duty of the watch falling due): the watch runs then too.
unsigned Console::sleep(std::optional<clock::time_point> deadline, unsigned want) {
  for (;;) {
    int ms = -1;
    if (deadline) {
      const auto left = *deadline - clock::now();
      if (left <= clock::duration::zero()) return 0;
      // Rounded up, so the wait never ends before the deadline.
      ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    // The wait point itself sleeps on through bytes that bring no line.
    const unsigned seen = wait(pc::bounded_wait_ms(ms), want, want & pc::waited::line ? idle_busy : nullptr);
    if (want & pc::waited::keys) keys_looked_ = (seen & pc::waited::keys) == 0;
    const bool done = (seen & want & ~pc::waited::line) != 0 ||
                      ((want & pc::waited::line) && (seen & pc::waited::line) && idle_busy());
    const bool cut_short = seen == 0 && (!deadline || clock::now() < *deadline);
    if (done || cut_short || (seen & pc::waited::signal)) pc::at_wait_point();
    if (done) return seen;
  }
}

// A wait point that does not sleep: the keys are looked at, and what the
// line has goes in. Without keys to read (no keyboard, input ended) there is
// nothing to look at, and the line waits for the next sleep.
void Console::look() {
  if (headless_ || backend_->input_ended()) return;
  const unsigned seen = wait(0, pc::waited::keys | pc::waited::resize);
  keys_looked_ = (seen & pc::waited::keys) == 0;
  if (seen & pc::waited::signal) pc::at_wait_point();
  if (seen & pc::waited::keys) take_keys(true);
}

// A key check that found no key taken yet: see the header.
void Console::check() {
  if (idle_busy()) {
    look();
    if (keys_.empty() && busy_passes_++ % busy_show_every == 0) show();
    return;
  }
  busy_passes_ = 0;
  if (screen_.version() != shown_version_) {
    if (!keys_looked_) look();
    if (keys_.empty()) show();
    return;
  }
  show();
  if (sleep(std::nullopt, check_wants) & pc::waited::keys) take_keys(true);
}

// Input has ended and nothing is left to take: one ESC per wait (see the
// header).
bool Console::end_of_input() {
  show();
  const bool due = end_esc_waiting_;
  end_esc_waiting_ = true;
  return due;
}

// Every key check and read looks for a pending signal first, so a loop over
// them ends at once on Ctrl-C however many keys are waiting.
bool Console::key_avail() {
  pc::at_wait_point();
  if (headless_) {
    if (!stop_requested_) check();
    return stop_requested_;
  }
  if (!keys_.empty()) return true;
  if (backend_->input_ended()) {
    take_keys(false);  // what came before the end; an ended reader looks at nothing
    return !keys_.empty() || end_of_input();
  }
  check();
  if (keys_.empty() && backend_->input_ended()) return end_of_input();
  return !keys_.empty();
}

unsigned char Console::read_key() {
  pc::at_wait_point();
  if (headless_) {
    if (!stop_requested_) return 0x0D;
    stop_requested_ = false;
    return 0x1B;
  }
  if (keys_.empty()) {
    if (backend_->input_ended())
      take_keys(false);
    else
      look();
  }
  while (keys_.empty()) {
    if (backend_->input_ended()) {
      show();
      end_esc_waiting_ = false;
      return 0x1B;
    }
    show();
    if (sleep(std::nullopt, pc::waited::keys | pc::waited::resize | pc::waited::signal | pc::waited::back) &
        pc::waited::keys)
      take_keys(true);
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
  if (backend_) take_keys(false);
  if (keys_.empty()) return std::nullopt;
  const unsigned char key = keys_.front();
  keys_.pop_front();
  return key;
}

void Console::wait_event() {
  pc::at_wait_point();
  if (!backend_) return;
  show();
  sleep(std::nullopt, check_wants);
}

void Console::delay_ms(int ms) {
  show();
  keys_looked_ = false;
  pc::at_wait_point();
  if (ms <= 0) return;
  sleep(clock::now() + std::chrono::milliseconds(ms), 0);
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
