/*
 * Chains one-shot callbacks onto the console's on_tick, each new one ahead of the hook it wraps;
 * the object must outlive later ticks.
 */
#include "clock_events.h"

#include <utility>

namespace testing_support {

void ClockEvents::at(long at_ms, std::function<void()> fn) {
  ++set_;
  con_.on_tick = [this, at_ms, fn = std::move(fn), inner = std::move(con_.on_tick), shot = false]() mutable {
    if (!shot && con_.now_ms() >= at_ms) {
      shot = true;
      ++run_;
      fn();
    }
    if (inner) inner();
  };
}

}  // namespace testing_support
