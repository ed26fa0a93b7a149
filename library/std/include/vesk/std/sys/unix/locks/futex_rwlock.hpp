// The low-level reader-writer lock: two 32-bit futex words, all-zero when
// unlocked. Bits 0..29 of `state` count readers (0x3FFF_FFFF: write-locked);
// bit 30 says readers wait on `state`, bit 31 that writers wait on
// `writer_notify`, a counter bumped on every writer wake-up. A waiting writer
// keeps new readers out.
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys/unix/.
#pragma once

#include <atomic>

#include "vesk/core/base.hpp"
#include "vesk/std/sys/unix/locks/annotate.hpp"

namespace vesk::std::sys::unix::locks::futex_rwlock {

inline constexpr u32 READ_LOCKED = 1;
inline constexpr u32 MASK = (1u << 30) - 1;
inline constexpr u32 WRITE_LOCKED = MASK;
inline constexpr u32 MAX_READERS = MASK - 1;
inline constexpr u32 READERS_WAITING = 1u << 30;
inline constexpr u32 WRITERS_WAITING = 1u << 31;

constexpr bool is_unlocked(u32 state) noexcept { return (state & MASK) == 0; }
constexpr bool is_write_locked(u32 state) noexcept { return (state & MASK) == WRITE_LOCKED; }
constexpr bool has_readers_waiting(u32 state) noexcept { return (state & READERS_WAITING) != 0; }
constexpr bool has_writers_waiting(u32 state) noexcept { return (state & WRITERS_WAITING) != 0; }
// Lockable for one more reader: below the reader limit and nobody waiting.
constexpr bool is_read_lockable(u32 state) noexcept {
  return (state & MASK) < MAX_READERS && !has_readers_waiting(state) && !has_writers_waiting(state);
}
constexpr bool has_reached_max_readers(u32 state) noexcept { return (state & MASK) == MAX_READERS; }

class RwLock {
 public:
  constexpr RwLock() noexcept : state_(0), writer_notify_(0) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  VESK_INLINE bool try_read() noexcept {
    u32 s = state_.load(::std::memory_order_relaxed);
    while (is_read_lockable(s)) {
      if (state_.compare_exchange_weak(s, s + READ_LOCKED, ::std::memory_order_acquire, ::std::memory_order_relaxed)) {
        VESK_HAPPENS_AFTER(&state_);
        return true;
      }
    }
    return false;
  }
  VESK_INLINE void read() {
    u32 s = state_.load(::std::memory_order_relaxed);
    if (VESK_UNLIKELY(!is_read_lockable(s) ||
                      !state_.compare_exchange_weak(s, s + READ_LOCKED, ::std::memory_order_acquire,
                                                    ::std::memory_order_relaxed)))
      read_contended();
    VESK_HAPPENS_AFTER(&state_);
  }
  VESK_INLINE void read_unlock() {
    VESK_HAPPENS_BEFORE(&state_);
    u32 s = state_.fetch_sub(READ_LOCKED, ::std::memory_order_release) - READ_LOCKED;
    // Readers only wait while a writer waits or holds the lock, so the last
    // reader out only has writers to think of.
    if (VESK_UNLIKELY(is_unlocked(s) && has_writers_waiting(s))) wake_writer_or_readers(s);
  }

  VESK_INLINE bool try_write() noexcept {
    u32 s = state_.load(::std::memory_order_relaxed);
    while (is_unlocked(s)) {
      if (state_.compare_exchange_weak(s, s + WRITE_LOCKED, ::std::memory_order_acquire, ::std::memory_order_relaxed)) {
        VESK_HAPPENS_AFTER(&state_);
        return true;
      }
    }
    return false;
  }
  VESK_INLINE void write() {
    u32 expected = 0;
    if (VESK_UNLIKELY(!state_.compare_exchange_strong(expected, WRITE_LOCKED, ::std::memory_order_acquire,
                                                      ::std::memory_order_relaxed)))
      write_contended();
    VESK_HAPPENS_AFTER(&state_);
  }
  VESK_INLINE void write_unlock() {
    VESK_HAPPENS_BEFORE(&state_);
    u32 s = state_.fetch_sub(WRITE_LOCKED, ::std::memory_order_release) - WRITE_LOCKED;
    if (VESK_UNLIKELY(s >= READERS_WAITING)) wake_writer_or_readers(s);
  }

  VESK_API void read_contended();
  VESK_API void write_contended() noexcept;
  VESK_API void wake_writer_or_readers(u32 state);

  ::std::atomic<u32> state_;
  ::std::atomic<u32> writer_notify_;
};

}  // namespace vesk::std::sys::unix::locks::futex_rwlock
