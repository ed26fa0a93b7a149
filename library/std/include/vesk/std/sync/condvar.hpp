// The condition variable for a Mutex. Wake-ups may be spurious: wait in a
// loop over the condition (or use wait_while).
#pragma once

#include "vesk/std/sync/mutex.hpp"
#include "vesk/std/sys/unix/locks/futex_condvar.hpp"

namespace vesk::std::sync {

// Whether a timed wait ended by its time-out.
class WaitTimeoutResult {
 public:
  constexpr explicit WaitTimeoutResult(bool timed_out) noexcept : timed_out_(timed_out) {}
  constexpr bool timed_out() const noexcept { return timed_out_; }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  bool timed_out_;
};

class Condvar {
 public:
  constexpr Condvar() noexcept = default;
  Condvar(const Condvar&) = delete;
  Condvar& operator=(const Condvar&) = delete;

  // Unlocks, sleeps until notified (or spuriously), locks again. The guard
  // comes back inside a PoisonError when the mutex is poisoned by then.
  template <class T>
  LockResult<MutexGuard<T>> wait(MutexGuard<T> guard) {
    Mutex<T>* m = guard.lock_;
    inner_.wait(m->inner_);
    return poison::map_result(m->poison_.get(), ::std::move(guard));
  }

  // Waits while condition(value) holds.
  template <class T, class P>
  LockResult<MutexGuard<T>> wait_while(MutexGuard<T> guard, P&& condition) {
    Mutex<T>* m = guard.lock_;
    while (condition(m->data_)) inner_.wait(m->inner_);
    return poison::map_result(m->poison_.get(), ::std::move(guard));
  }

  void notify_one() noexcept { inner_.notify_one(); }
  void notify_all() noexcept { inner_.notify_all(); }

  // "Condvar { .. }"
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  sys::unix::locks::futex_condvar::Condvar inner_;
};

}  // namespace vesk::std::sync
