// The console behind crt.h: a Screen and a Backend, one per process.
//
//   install(backend)     makes a console on BACKEND the current one (any
//                        console installed before is shut down first) and
//                        registers its restore with pc::at_exit, once
//   install_default()    the terminal backend when stdout is a terminal, the
//                        plain one otherwise; a second call keeps the first
//   current()            the console crt.h talks to: the newest TestConsole
//                        while one exists, else the installed one; installs
//                        the default when there is none yet
//   set_idle_probe(busy) BUSY() true means the program has work waiting (a
//                        received line): a key-available check then never
//                        sleeps
//   shutdown()           gives the terminal back now; idempotent
//
// Waiting. Every wait of the console is one place (sleep()): the backend's
// wait, which is the platform's wait point, so the serial line's bytes go in
// while the program sleeps, whatever it sleeps in. It is bounded only by a
// deadline of its own (the delay's), or by a duty of the wait watch falling
// due (pc::set_wait_duty), none for the others: a key, a resize,
// a signal or what the line brings ends it, so an idle program makes no
// system calls at all.
//
// A key check (key_avail()) with no key pending either looks (a wait point
// that does not sleep: the keys, and what the line has) or sleeps:
//   - a line waits (the idle probe is busy): it looks, and presents the
//     screen only on the first and every eighth such check, so a burst of
//     lines is not drawn line by line while every check still sees a key;
//   - the screen has new output: it presents it and returns without
//     sleeping, so a loop that throws away waiting keys ends before the user
//     can answer what it just showed. The keys typed before it are looked at
//     first, unless the wait that ended just before looked at them and
//     nothing was presented since;
//   - otherwise it presents, then sleeps until a key, a resize, a signal,
//     the line's device back, or bytes after which the idle probe is busy;
//     bytes that do not make a line keep it asleep. The keys are read only
//     when the wait saw them ready.
// read_key() looks, then sleeps the same way until a key, without asking the
// probe. delay_ms() sleeps the real time, to the deadline, through whatever
// the line brings; a signal is looked at (pc::at_wait_point) at once.
//
// End of input (stdin a file or a pipe at its end) reads as ESC, one per wait:
// read_key() gives ESC at once, and key_avail() answers false once and then
// true until that ESC is read. So a loop that throws away waiting keys ends,
// and a loop that polls for ESC sees it on its next pass.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend.h"
#include "screen.h"

namespace console {

class Console {
 public:
  explicit Console(std::unique_ptr<Backend> backend);
  virtual ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  Backend* backend() const { return backend_.get(); }

  // True when a key, or the scan code of the last one, waits; consumes nothing.
  virtual bool key_avail();
  // The next key byte, waiting for one.
  virtual unsigned char read_key();
  // Returns after MS milliseconds.
  virtual void delay_ms(int ms);
  // Sleeps until a key, a signal, the line's device back, or bytes after
  // which the idle probe is busy, without a bound and without reading
  // anything: for a caller with nothing to do until then.
  virtual void wait_event();
  // Ends an unfinished line and gives the terminal back; idempotent.
  virtual void shutdown();
  // The terminal's title, while the terminal is the program's (backend.h).
  void set_title(const std::string& text) {
    if (backend_ && !shut_) backend_->set_title(text);
  }

  // The next key a person pressed, if one waits (end of input is no key);
  // never sleeps. For watching the keyboard while no key is asked for.
  std::optional<unsigned char> take_pressed_key();
  // No keyboard (a service): keys are not read, and standard input is not
  // even polled (under a service manager it is /dev/null, always readable);
  // a key read returns CR at once, so a prompt passes, and a key check
  // sleeps like an idle one and is true only after request_stop(), whose
  // key is ESC. Switching it off again does not take the keys up again.
  void set_headless(bool on);
  void request_stop() { stop_requested_ = true; }

 protected:
  Console();                        // no backend: a subclass does its own waiting
  std::deque<unsigned char> keys_;  // PC key bytes taken but not yet read

 private:
  using clock = std::chrono::steady_clock;
  void take_keys(bool seen);
  void show();
  void check();
  void look();
  bool end_of_input();
  unsigned wait(int ms, unsigned want, bool (*until)() = nullptr);
  unsigned sleep(std::optional<clock::time_point> deadline, unsigned want);

  Screen screen_;
  std::unique_ptr<Backend> backend_;
  bool shut_ = false;
  bool end_esc_waiting_ = false;  // input has ended and an ESC is due
  bool headless_ = false;
  bool stop_requested_ = false;
  unsigned long long shown_version_ = 0;  // screen version last presented
  // The last wait looked at the keys and saw none, and nothing was
  // presented or waited for since.
  bool keys_looked_ = false;
  unsigned busy_passes_ = 0;  // key checks in a row with lines waiting
};

Console& install(std::unique_ptr<Backend> backend);
Console& install_default();
Console& current();
void set_idle_probe(std::function<bool()> busy);
void shutdown();

namespace detail {
// Makes CONSOLE the current one and returns the one it replaces.
Console* set_current(Console* console);
// The console made by install(), if any.
bool has_installed();
Console& installed();
}  // namespace detail

}  // namespace console
