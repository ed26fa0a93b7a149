/*
 * The futex word counts notifications: a waiter reads it while still holding the mutex, unlocks,
 * then sleeps only if the count is unchanged, so a notify in between is not lost.
 */
#include "vesk/std/sys/unix/locks/futex_condvar.hpp"

#include "sys/unix/futex.hpp"

namespace vesk::std::sys::unix::locks::futex_condvar {

void Condvar::notify_one() noexcept {
  // Counted before the wake, or a waiter about to sleep would still match the old value.
  futex_.fetch_add(1, ::std::memory_order_relaxed);
  (void)futex::futex_wake(&futex_);
}

void Condvar::notify_all() noexcept {
  futex_.fetch_add(1, ::std::memory_order_relaxed);
  futex::futex_wake_all(&futex_);
}

void Condvar::wait(futex_mutex::Mutex& mutex) noexcept {
  u32 seq = futex_.load(::std::memory_order_relaxed);
  mutex.unlock();
  futex::futex_wait(&futex_, seq);
  mutex.lock();
}

bool Condvar::wait_timeout(futex_mutex::Mutex& mutex, core::time::Duration timeout) noexcept {
  u32 seq = futex_.load(::std::memory_order_relaxed);
  mutex.unlock();
  bool woken = futex::futex_wait_for(&futex_, seq, timeout);
  mutex.lock();
  return woken;
}

}  // namespace vesk::std::sys::unix::locks::futex_condvar
