#include "interrupt_flag.h"

namespace pc {

// Sleeps under m_ until the flag can be taken or CANCEL is set. The count in
// waiting_ is raised before the first try, so a holder that gives the flag
// back after that try sees it and wakes this thread.
bool InterruptFlag::take_waiting(std::unique_lock<std::mutex>& l, const std::atomic<bool>* cancel) {
  const void* const me = this_thread();
  waiting_.fetch_add(1, std::memory_order_seq_cst);
  bool got = false;
  cv_.wait(l, [&] {
    if (cancelled(cancel)) return true;
    const void* none = nullptr;
    got = owner_.compare_exchange_strong(none, me, std::memory_order_seq_cst);
    return got;
  });
  waiting_.fetch_sub(1, std::memory_order_seq_cst);
  if (got) depth_ = 1;
  return got;
}

bool InterruptFlag::lock_slow(const std::atomic<bool>* cancel) {
  std::unique_lock l(m_);
  return take_waiting(l, cancel);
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
  if (waiting_.load(std::memory_order_seq_cst) > 0) cv_.notify_all();
}

bool InterruptFlag::wait_drained(std::uint64_t seen, clock::time_point deadline,
                                 const std::atomic<bool>* cancel) {
  std::unique_lock l(m_);
  depth_ = 0;
  owner_.store(nullptr, std::memory_order_seq_cst);
  cv_.notify_all();  // whoever waits for the flag may take it now
  waiting_.fetch_add(1, std::memory_order_seq_cst);
  cv_.wait_until(l, deadline, [&] { return drained_ != seen || cancelled(cancel); });
  waiting_.fetch_sub(1, std::memory_order_seq_cst);
  return take_waiting(l, cancel);
}

void InterruptFlag::wake() {
  { std::lock_guard l(m_); }
  cv_.notify_all();
}

}  // namespace pc
