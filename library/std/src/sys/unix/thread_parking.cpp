#include "sys/unix/thread_parking.hpp"

#include "sys/unix/futex.hpp"

namespace vesk::std::sys::unix::thread_parking {

void Parker::park() noexcept {
  // NOTIFIED -> EMPTY consumes the token; EMPTY -> PARKED goes to sleep.
  if (state_.fetch_sub(1, ::std::memory_order_acquire) == NOTIFIED) return;
  for (;;) {
    futex::futex_wait(&state_, PARKED);
    u32 expected = NOTIFIED;
    if (state_.compare_exchange_strong(expected, EMPTY, ::std::memory_order_acquire, ::std::memory_order_relaxed))
      return;
    // Woken without a token: sleep again.
  }
}

void Parker::park_timeout(core::time::Duration timeout) noexcept {
  if (state_.fetch_sub(1, ::std::memory_order_acquire) == NOTIFIED) return;
  futex::futex_wait_for(&state_, PARKED, timeout);
  // Whatever ended the wait, leave the parker empty; a token consumed here
  // is the one this park was waiting for.
  state_.exchange(EMPTY, ::std::memory_order_acquire);
}

void Parker::unpark() noexcept {
  if (state_.exchange(NOTIFIED, ::std::memory_order_release) == PARKED) (void)futex::futex_wake(&state_);
}

}  // namespace vesk::std::sys::unix::thread_parking
