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
// Waiting: key_avail() with no key pending presents the screen, calls
// pc::check_signal(), drains pc::wake_fd(), asks the idle probe and only then
// sleeps in the backend's wait with no time bound (but for a duty of the wait
// watch falling due, pc::set_wait_duty), so a wake-up that arrives
// after the drain cuts the sleep short and none is lost. It does not sleep on
// a call that presented new output, so a loop that throws away waiting keys
// ends before the user can answer what it just showed. While the probe is
// busy it presents only on the first and every eighth call, so a burst of
// lines is not drawn line by line. Each check looks at the keys once; after
// a wait they are read, and a wake-up is drained, only when the wait saw
// them ready. read_key() waits the
// same way until a key, without asking the probe. delay_ms() sleeps the real
// time on pc::signal_fd() so that a signal ends it at once.
//
// End of input (stdin a file or a pipe at its end) reads as ESC, one per wait:
// read_key() gives ESC at once, and key_avail() answers false once and then
// true until that ESC is read. So a loop that throws away waiting keys ends,
// and a loop that polls for ESC sees it on its next pass.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>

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
  // Sleeps until a key, a wake-up or a signal, without a bound and without
  // reading anything: for a caller with nothing to do until then.
  virtual void wait_event();
  // Ends an unfinished line and gives the terminal back; idempotent.
  virtual void shutdown();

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
  Console();  // no backend: a subclass does its own waiting
  std::deque<unsigned char> keys_;  // PC key bytes taken but not yet read

 private:
  void take_keys();
  void drain_wake();
  void show();
  // What the wait saw ready (ready::), 0 when it returned without one.
  unsigned wait_once(bool ask_probe);

  Screen screen_;
  std::unique_ptr<Backend> backend_;
  bool shut_ = false;
  bool end_esc_waiting_ = false;  // input has ended and an ESC is due
  bool headless_ = false;
  bool stop_requested_ = false;
  unsigned long long shown_version_ = 0;  // screen version last presented
  bool wake_may_wait_ = true;  // the last wait saw pc::wake_fd() ready
  unsigned busy_passes_ = 0;   // key checks in a row with lines waiting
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
