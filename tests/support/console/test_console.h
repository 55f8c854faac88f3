// A console for tests: no terminal, no stdin, no real time.
//
//   TestConsole()        becomes the current console (crt.h talks to it);
//                        the destructor brings back the one before
//   now_ms()             the virtual clock, starting at 0
//   on_tick              called once after each step of the clock
//   DELAYMS(ms)          clock += ms, then on_tick
//   wait_event()         clock += 1, then on_tick
//   KEYAVAIL             with no key: clock += 1, on_tick, then reports
//   READKEY              with no key: clock += 1 and on_tick until one is
//                        there; after read_key_limit_ms() of virtual waiting
//                        throws std::runtime_error("READKEY waited forever")
//   push_keys(keys)      keys available at once, in order
//   push_key_at(ms, k)   key K available once now_ms() >= MS
//   screen(), dump(), row(y), bells()
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "console.h"

namespace console {

class TestConsole : public Console {
 public:
  TestConsole();
  ~TestConsole() override;

  long now_ms() const { return now_ms_; }
  std::function<void()> on_tick;

  void push_keys(std::string_view keys);
  void push_key_at(long ms, unsigned char key);
  void set_read_key_limit_ms(long ms) { read_key_limit_ms_ = ms; }
  long read_key_limit_ms() const { return read_key_limit_ms_; }

  std::string dump() const { return screen().dump(); }
  std::string row(int y) const { return screen().row(y); }
  int bells() const { return screen().bells(); }

  bool key_avail() override;
  unsigned char read_key() override;
  void delay_ms(int ms) override;
  void wait_event() override { tick(1); }

 private:
  void tick(long ms);
  void release_due_keys();

  long now_ms_ = 0;
  long read_key_limit_ms_ = 10L * 60 * 1000;
  std::multimap<long, unsigned char> timed_keys_;  // equal times keep push order
  Console* previous_;
};

}  // namespace console
