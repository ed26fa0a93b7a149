#include "vesk/std/sys/unix/locks/futex_rwlock.hpp"

#include "sys/unix/futex.hpp"
#include "vesk/core/panicking.hpp"

namespace vesk::std::sys::unix::locks::futex_rwlock {

namespace {
constexpr auto ACQUIRE = ::std::memory_order_acquire;
constexpr auto RELAXED = ::std::memory_order_relaxed;

template <class Stop>
u32 spin_until(const ::std::atomic<u32>& w, Stop stop) noexcept {
  u32 state = w.load(RELAXED);
  for (int spins = 100; !stop(state) && spins > 0; --spins) {
    __builtin_ia32_pause();
    state = w.load(RELAXED);
  }
  return state;
}
// Spins while write-locked with nobody waiting: the writer may be done soon.
u32 spin_read(const ::std::atomic<u32>& w) noexcept {
  return spin_until(w, [](u32 s) { return s != WRITE_LOCKED; });
}
// Spins while locked and no other writer waits (one that waits goes first).
u32 spin_write(const ::std::atomic<u32>& w) noexcept {
  return spin_until(w, [](u32 s) { return is_unlocked(s) || has_writers_waiting(s); });
}
}  // namespace

void RwLock::read_contended() {
  u32 state = spin_read(state_);
  for (;;) {
    if (is_read_lockable(state)) {
      if (state_.compare_exchange_weak(state, state + READ_LOCKED, ACQUIRE, RELAXED)) return;
      continue;
    }
    if (has_reached_max_readers(state)) core::panicking::panic("too many active read locks on RwLock");
    if (!has_readers_waiting(state)) {
      if (!state_.compare_exchange_weak(state, state | READERS_WAITING, RELAXED, RELAXED)) continue;
    }
    futex::futex_wait(&state_, state | READERS_WAITING);
    state = spin_read(state_);
  }
}

void RwLock::write_contended() noexcept {
  u32 state = spin_write(state_);
  u32 other_writers_waiting = 0;
  for (;;) {
    if (is_unlocked(state)) {
      if (state_.compare_exchange_weak(state, state | WRITE_LOCKED | other_writers_waiting, ACQUIRE, RELAXED)) return;
      continue;
    }
    if (!has_writers_waiting(state)) {
      if (!state_.compare_exchange_weak(state, state | WRITERS_WAITING, RELAXED, RELAXED)) continue;
    }
    // Once this writer has slept, others may be sleeping too: it takes the
    // lock with the writers-waiting bit kept, so that its unlock wakes them.
    other_writers_waiting = WRITERS_WAITING;
    u32 seq = writer_notify_.load(ACQUIRE);
    state = state_.load(RELAXED);
    if (is_unlocked(state) || !has_writers_waiting(state)) continue;
    futex::futex_wait(&writer_notify_, seq);
    state = spin_write(state_);
  }
}

void RwLock::wake_writer_or_readers(u32 state) {
  if (!is_unlocked(state)) core::panicking::panic("assertion failed: is_unlocked(state)");
  if (state == WRITERS_WAITING) {
    if (state_.compare_exchange_strong(state, 0, RELAXED, RELAXED)) {
      writer_notify_.fetch_add(1, ::std::memory_order_release);
      (void)futex::futex_wake(&writer_notify_);
      return;
    }
    // Continue with the value found.
  }
  if (state == (READERS_WAITING | WRITERS_WAITING)) {
    if (!state_.compare_exchange_strong(state, READERS_WAITING, RELAXED, RELAXED)) return;
    writer_notify_.fetch_add(1, ::std::memory_order_release);
    if (futex::futex_wake(&writer_notify_)) return;
    // No writer was actually asleep: let the readers in.
    state = READERS_WAITING;
  }
  if (state == READERS_WAITING) {
    if (state_.compare_exchange_strong(state, 0, RELAXED, RELAXED)) futex::futex_wake_all(&state_);
  }
}

}  // namespace vesk::std::sys::unix::locks::futex_rwlock
