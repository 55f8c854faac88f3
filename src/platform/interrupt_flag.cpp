#include "interrupt_flag.h"

namespace pc {

bool InterruptFlag::acquire(std::unique_lock<std::mutex>& l, const std::atomic<bool>* cancel) {
  cv_.wait(l, [&] { return depth_ == 0 || cancelled(cancel); });
  if (cancelled(cancel)) return false;
  depth_ = 1;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

bool InterruptFlag::lock_unless(const std::atomic<bool>* cancel) {
  std::unique_lock l(m_);
  if (held_by_this_thread()) {
    ++depth_;
    return true;
  }
  return acquire(l, cancel);
}

void InterruptFlag::unlock() {
  std::unique_lock l(m_);
  if (--depth_ > 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  l.unlock();
  cv_.notify_all();
}

std::uint64_t InterruptFlag::drained() {
  std::lock_guard l(m_);
  return drained_;
}

void InterruptFlag::signal_drained() {
  {
    std::lock_guard l(m_);
    ++drained_;
  }
  cv_.notify_all();
}

bool InterruptFlag::wait_drained(std::uint64_t seen, clock::time_point deadline,
                                 const std::atomic<bool>* cancel) {
  std::unique_lock l(m_);
  depth_ = 0;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  cv_.notify_all();
  cv_.wait_until(l, deadline, [&] { return drained_ != seen || cancelled(cancel); });
  return acquire(l, cancel);
}

void InterruptFlag::wake() {
  { std::lock_guard l(m_); }
  cv_.notify_all();
}

}  // namespace pc
