// The condition variable for a Mutex. Wake-ups may be spurious: wait in a
// loop over the condition (or use wait_while).
#pragma once

#include <utility>

#include "vesk/core/time.hpp"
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

namespace detail {
// Nanoseconds on the monotonic clock since an arbitrary origin.
VESK_API u64 monotonic_nanos() noexcept;
}  // namespace detail

class Condvar {
 public:
  constexpr Condvar() noexcept = default;
  Condvar(const Condvar&) = delete;
  Condvar& operator=(const Condvar&) = delete;

  // Unlocks, sleeps until notified (or spuriously), locks again. The guard
  // comes back inside a PoisonError when the mutex is poisoned by then.
  template <class T>
  LockResult<MutexGuard<T>> wait(MutexGuard<T> guard) const {
    const Mutex<T>* m = guard.lock_;
    wait_inner(m->inner_);
    return poison::map_result(m->poison_.get(), ::std::move(guard));
  }

  // Waits while condition(value) holds.
  template <class T, class P>
  requires ::std::is_invocable_r_v<bool, P&, T&>
  LockResult<MutexGuard<T>> wait_while(MutexGuard<T> guard, P&& condition) const {
    const Mutex<T>* m = guard.lock_;
    while (condition(m->data_)) wait_inner(m->inner_);
    return poison::map_result(m->poison_.get(), ::std::move(guard));
  }

  // As wait, for at most the duration. The result says whether the time-out
  // ended the wait (a notify may have come too).
  template <class T>
  LockResult<::std::pair<MutexGuard<T>, WaitTimeoutResult>> wait_timeout(MutexGuard<T> guard,
                                                                         core::time::Duration timeout) const {
    const Mutex<T>* m = guard.lock_;
    bool woken = wait_timeout_inner(m->inner_, timeout);
    return poison::map_result(m->poison_.get(), ::std::pair(::std::move(guard), WaitTimeoutResult(!woken)));
  }

  // Waits while condition(value) holds, for at most the duration in all;
  // timed out when the condition still holds at the end.
  template <class T, class P>
  requires ::std::is_invocable_r_v<bool, P&, T&>
  LockResult<::std::pair<MutexGuard<T>, WaitTimeoutResult>> wait_timeout_while(MutexGuard<T> guard,
                                                                               core::time::Duration timeout,
                                                                               P&& condition) const {
    const Mutex<T>* m = guard.lock_;
    u64 start = detail::monotonic_nanos();
    bool timed_out = false;
    while (condition(m->data_)) {
      u64 spent = detail::monotonic_nanos() - start;
      core::Option<core::time::Duration> rest = timeout.checked_sub(core::time::Duration::from_nanos(spent));
      if (rest.is_none()) {
        timed_out = true;
        break;
      }
      (void)wait_timeout_inner(m->inner_, rest.unwrap_unchecked());
    }
    return poison::map_result(m->poison_.get(), ::std::pair(::std::move(guard), WaitTimeoutResult(timed_out)));
  }

  void notify_one() const noexcept { inner_.notify_one(); }
  void notify_all() const noexcept { inner_.notify_all(); }

  // "Condvar { .. }"
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  using RawMutex = sys::unix::locks::futex_mutex::Mutex;
  // The mutex is released and taken again inside the library.
  void wait_inner(RawMutex& m) const noexcept {
    VESK_HAPPENS_BEFORE(&m.futex_);
    inner_.wait(m);
    VESK_HAPPENS_AFTER(&m.futex_);
  }
  bool wait_timeout_inner(RawMutex& m, core::time::Duration d) const noexcept {
    VESK_HAPPENS_BEFORE(&m.futex_);
    bool woken = inner_.wait_timeout(m, d);
    VESK_HAPPENS_AFTER(&m.futex_);
    return woken;
  }
  // Mutable: waiting and notifying are what a shared condvar is for.
  mutable sys::unix::locks::futex_condvar::Condvar inner_;
};

}  // namespace vesk::std::sync
