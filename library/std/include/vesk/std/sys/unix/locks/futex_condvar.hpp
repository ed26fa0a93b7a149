// The low-level condition variable: one 32-bit futex word counting notifies.
// A waiter reads the counter before unlocking its mutex and sleeps only while
// the counter still has that value, so a notify between the two is not lost.
// Wake-ups may be spurious; callers re-check their condition.
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys/unix/.
#pragma once

#include <atomic>

#include "vesk/core/time.hpp"
#include "vesk/std/sys/unix/locks/futex_mutex.hpp"

namespace vesk::std::sys::unix::locks::futex_condvar {

class Condvar {
 public:
  constexpr Condvar() noexcept : futex_(0) {}
  Condvar(const Condvar&) = delete;
  Condvar& operator=(const Condvar&) = delete;

  VESK_API void notify_one() noexcept;
  VESK_API void notify_all() noexcept;
  // The mutex is held on entry and again on return.
  VESK_API void wait(futex_mutex::Mutex& mutex) noexcept;
  // As wait, for at most the duration; false when the time-out ended it.
  VESK_API bool wait_timeout(futex_mutex::Mutex& mutex, core::time::Duration timeout) noexcept;

  ::std::atomic<u32> futex_;
};

}  // namespace vesk::std::sys::unix::locks::futex_condvar
