// Waiting on and waking 32-bit words through the Linux futex, always in
// private (process-local) mode. Every blocking primitive of the library ends
// in futex_wait.
#pragma once

#include <time.h>

#include <atomic>

#include "vesk/core/time.hpp"

namespace vesk::std::sys::unix::futex {

// Sleeps while *word == expected, until woken, until the absolute
// CLOCK_MONOTONIC deadline (null: none) or spuriously. Returns false only
// when the wait timed out. Interrupted sleeps go round again with the same
// deadline; any other kernel error counts as a wake-up.
bool futex_wait_until(const ::std::atomic<u32>* word, u32 expected, const ::timespec* deadline) noexcept;

inline bool futex_wait(const ::std::atomic<u32>* word, u32 expected) noexcept {
  return futex_wait_until(word, expected, nullptr);
}

// The same with a time-out relative to now, turned into an absolute
// deadline once (a time-out too large for the clock means no deadline).
bool futex_wait_for(const ::std::atomic<u32>* word, u32 expected, core::time::Duration timeout) noexcept;

// Wakes one waiter; true if the call woke a thread.
bool futex_wake(const ::std::atomic<u32>* word) noexcept;
// Wakes every waiter.
void futex_wake_all(const ::std::atomic<u32>* word) noexcept;

}  // namespace vesk::std::sys::unix::futex
