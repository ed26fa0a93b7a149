// The low-level mutex: one 32-bit futex word, all-zero when unlocked.
//   0 unlocked, 1 locked, 2 locked and other threads may be waiting.
// Lock, try-lock and unlock are one atomic instruction each when nobody
// contends; the slow paths are out of line.
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys/unix/.
#pragma once

#include <atomic>

#include "vesk/core/base.hpp"
#include "vesk/std/sys/unix/locks/annotate.hpp"

namespace vesk::std::sys::unix::locks::futex_mutex {

class Mutex {
 public:
  constexpr Mutex() noexcept : futex_(0) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  VESK_INLINE bool try_lock() noexcept {
    u32 expected = 0;
    bool ok = futex_.compare_exchange_strong(expected, 1, ::std::memory_order_acquire, ::std::memory_order_relaxed);
    if (ok) VESK_HAPPENS_AFTER(&futex_);
    return ok;
  }
  VESK_INLINE void lock() noexcept {
    u32 expected = 0;
    if (VESK_UNLIKELY(
            !futex_.compare_exchange_strong(expected, 1, ::std::memory_order_acquire, ::std::memory_order_relaxed)))
      lock_contended();
    VESK_HAPPENS_AFTER(&futex_);
  }
  VESK_INLINE void unlock() noexcept {
    VESK_HAPPENS_BEFORE(&futex_);
    if (VESK_UNLIKELY(futex_.exchange(0, ::std::memory_order_release) == 2)) wake();
  }

  VESK_API void lock_contended() noexcept;
  VESK_API void wake() noexcept;

  // The word itself, for the condition variable and for tests.
  ::std::atomic<u32> futex_;
};

}  // namespace vesk::std::sys::unix::locks::futex_mutex
