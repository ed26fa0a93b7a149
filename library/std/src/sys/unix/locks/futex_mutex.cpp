#include "vesk/std/sys/unix/locks/futex_mutex.hpp"

#include "sys/unix/futex.hpp"

namespace vesk::std::sys::unix::locks::futex_mutex {

namespace {
// Reads the word until it is not 1 (unlocked or contended) or the budget is
// spent. Only loads: the cache line stays shared while the holder works.
u32 spin(const ::std::atomic<u32>& w) noexcept {
  u32 state = w.load(::std::memory_order_relaxed);
  for (int spins = 100; state == 1 && spins > 0; --spins) {
    __builtin_ia32_pause();
    state = w.load(::std::memory_order_relaxed);
  }
  return state;
}
}  // namespace

void Mutex::lock_contended() noexcept {
  u32 state = spin(futex_);
  if (state == 0) {
    u32 expected = 0;
    if (futex_.compare_exchange_strong(expected, 1, ::std::memory_order_acquire, ::std::memory_order_relaxed)) return;
    state = expected;
  }
  for (;;) {
    // Taking the lock from here marks it contended: someone else may sleep.
    if (state != 2 && futex_.exchange(2, ::std::memory_order_acquire) == 0) return;
    futex::futex_wait(&futex_, 2);
    state = spin(futex_);
  }
}

void Mutex::wake() noexcept { (void)futex::futex_wake(&futex_); }

}  // namespace vesk::std::sys::unix::locks::futex_mutex
