/*
 * Gives a console program keys and a virtual clock that moves through tick, which polling, waiting
 * for a key and delays call. Each tick advances the time, calls on_tick, then queues the timed
 * keys now due.
 */
#include "test_console.h"

#include <stdexcept>

namespace console {

TestConsole::TestConsole() : previous_(detail::set_current(this)) {}

TestConsole::~TestConsole() { detail::set_current(previous_); }

void TestConsole::push_keys(std::string_view keys) {
  for (char c : keys) keys_.push_back(static_cast<unsigned char>(c));
}

void TestConsole::push_key_at(long ms, unsigned char key) { timed_keys_.emplace(ms, key); }

void TestConsole::release_due_keys() {
  while (!timed_keys_.empty() && timed_keys_.begin()->first <= now_ms_) {
    keys_.push_back(timed_keys_.begin()->second);
    timed_keys_.erase(timed_keys_.begin());
  }
}

void TestConsole::tick(long ms) {
  now_ms_ += ms;
  if (on_tick) on_tick();
  release_due_keys();
}

bool TestConsole::key_avail() {
  release_due_keys();
  // A poll that finds nothing costs 1 ms, so a loop that only polls still reaches its timed keys.
  if (keys_.empty()) tick(1);
  return !keys_.empty();
}

unsigned char TestConsole::read_key() {
  release_due_keys();
  for (long waited = 0; keys_.empty(); ++waited) {
    if (waited >= read_key_limit_ms_) throw std::runtime_error("READKEY waited forever");
    tick(1);
  }
  const unsigned char key = keys_.front();
  keys_.pop_front();
  return key;
}

void TestConsole::delay_ms(int ms) { tick(ms > 0 ? ms : 0); }

}  // namespace console
