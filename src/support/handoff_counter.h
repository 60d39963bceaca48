// A count one thread raises and another waits on, with no system call while nobody sleeps.
//
// The raising side stores the count and wakes a sleeper only when one said it sleeps; the
// waiting side says so before it checks its condition under the lock. Both use
// sequentially consistent operations on the count and the flag, so either the waiter sees
// the new count or the raiser sees the flag. A waiter may name the count it waits for, so
// that the counts raised before it are published without a wake-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace ixo {

class HandoffCounter {
 public:
  int64_t load() const { return value_.load(std::memory_order_acquire); }

  // Makes `value` visible (everything written before it too) and wakes a sleeping waiter
  // once it reaches the count the waiter named.
  void publish(int64_t value) {
    value_.store(value, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst) && value >= wake_at_.load(std::memory_order_seq_cst)) wake();
  }

  // Wakes a waiter whatever the count (after a stop flag its condition reads was set).
  void wake() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

  // Returns once `ready()` holds; `ready` reads this count and any stop flag that wake()
  // announces. Publishing wakes the waiter only from `wake_at` on: `ready` must hold from
  // there, and anything else that makes it hold must call wake().
  template <typename Ready>
  void wait_until(Ready&& ready, int64_t wake_at = std::numeric_limits<int64_t>::min()) {
    if (ready()) return;
    std::unique_lock lock(mutex_);
    wake_at_.store(wake_at, std::memory_order_seq_cst);
    sleeping_.store(true, std::memory_order_seq_cst);
    changed_.wait(lock, ready);
    sleeping_.store(false, std::memory_order_relaxed);
  }

 private:
  std::atomic<int64_t> value_{0};
  std::atomic<bool> sleeping_{false};
  std::atomic<int64_t> wake_at_{std::numeric_limits<int64_t>::min()};  // the sleeper's count
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace ixo
