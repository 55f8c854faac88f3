// interrupt flag: the one lock that stands for the CPU's IF.
//
//   lock() / unlock()      recursive; whoever holds it owns the CPU, so no
//                          handler can run meanwhile on another thread
//   held_by_this_thread()  true inside the holder's own nested calls
//   enabled() / set_enabled(on)   the flag itself: false inside disable()
//                          and inside a handler (only the holder touches it)
//
// For a receiver thread, which must be stoppable even while another thread
// holds the flag for good (an exit path inside disable()):
//   lock_unless(cancel)    lock(), but gives up once *cancel is true
//   drained() / signal_drained()   a count bumped each time RBR may have
//                          been read
//   wait_drained(seen, deadline, cancel)   the holder (not nested) lets go,
//                          sleeps until the count moves past `seen`, the
//                          deadline passes or *cancel, then takes the flag
//                          back unless cancelled
//   wake()                 makes waiters look at their cancel flags again
//
// Models BasicLockable, so std::lock_guard works with it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pc {

class InterruptFlag {
 public:
  using clock = std::chrono::steady_clock;

  void lock() { lock_unless(nullptr); }
  // Inline fast paths: a nested take by the holder is one add, a take of
  // the free flag one compare-and-swap; only a contended take sleeps.
  bool lock_unless(const std::atomic<bool>* cancel) {
    const void* const me = this_thread();
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return true;
    }
    const void* none = nullptr;
    if (owner_.compare_exchange_strong(none, me, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      depth_ = 1;
      return true;
    }
    return lock_slow(cancel);
  }
  void unlock() {
    if (--depth_ > 0) return;
    owner_.store(nullptr, std::memory_order_seq_cst);
    if (waiting_.load(std::memory_order_seq_cst) > 0) wake();
  }
  bool held_by_this_thread() const {
    return owner_.load(std::memory_order_relaxed) == this_thread();
  }

  std::uint64_t drained();
  void signal_drained();
  bool wait_drained(std::uint64_t seen, clock::time_point deadline,
                    const std::atomic<bool>* cancel);
  void wake();

  bool enabled() const { return if_; }
  void set_enabled(bool on) { if_ = on; }

 private:
  // A token for the calling thread: the address of a thread-local byte, one
  // instruction away, where asking for the thread's id is a library call.
  static const void* this_thread() {
    static thread_local const char token = 0;
    return &token;
  }
  static bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }
  bool lock_slow(const std::atomic<bool>* cancel);
  bool take_waiting(std::unique_lock<std::mutex>& l, const std::atomic<bool>* cancel);

  // The holder, or none. Taken by compare-and-swap (acquire), given back by
  // a store (release); a thread that finds it taken waits on cv_ under m_,
  // counted in waiting_, and the giver wakes it only when someone waits.
  std::atomic<const void*> owner_{nullptr};
  int depth_ = 0;  // nesting of the holder; touched only by the holder
  std::atomic<int> waiting_{0};
  std::mutex m_;  // guards drained_ and the sleeping of waiters
  std::condition_variable cv_;
  std::uint64_t drained_ = 0;
  bool if_ = true;  // guarded by the flag itself
};

}  // namespace pc
