// The kernel's (seconds, nanoseconds) pair behind Instant and SystemTime.
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys/unix/.
#pragma once

#include <time.h>

#include "vesk/core/time.hpp"

namespace vesk::std::sys::unix::time {

using core::time::Duration;

inline constexpr i64 NSEC_PER_SEC = 1'000'000'000;
inline constexpr int CLOCK_REALTIME_ID = 0;
inline constexpr int CLOCK_MONOTONIC_ID = 1;
inline constexpr int CLOCK_BOOTTIME_ID = 7;

namespace detail {
[[noreturn]] VESK_API void time_panic(core::str msg, const core::Location& loc);
// clock_gettime failed: panics through the unwrap form with the OS error.
[[noreturn]] VESK_API void clock_failed(const core::Location& loc);
}  // namespace detail

// Seconds (signed) and nanoseconds (below one second), ordered
// lexicographically.
struct Timespec {
  i64 tv_sec;
  u32 tv_nsec;

  // Panics when the nanoseconds are out of range; how a C timespec comes in.
  static constexpr Timespec new_(i64 sec, i64 nsec, const core::Location& loc = VESK_CALLER) {
    if (!(nsec >= 0 && nsec < NSEC_PER_SEC))
      detail::time_panic("assertion failed: tv_nsec >= 0 && tv_nsec < NSEC_PER_SEC as i64", loc);
    return Timespec{sec, u32(nsec)};
  }
  static constexpr Timespec zero() noexcept { return Timespec{0, 0}; }
  // The library's one clock read: one clock_gettime call (the C library may
  // answer it without a system call), inlined so that a reading costs what
  // the C call costs.
  static Timespec now(int clock) {
    struct timespec ts;
    if (VESK_UNLIKELY(::clock_gettime(clockid_t(clock), &ts) == -1)) detail::clock_failed(now_location);
    return new_(ts.tv_sec, ts.tv_nsec, now_location);
  }
  static constexpr core::Location now_location = VESK_CALLER;

  // self - other: Ok when self is not earlier, else Err(other - self).
  constexpr core::Result<Duration, Duration> sub_timespec(const Timespec& other) const {
    if (*this >= other) {
      u64 secs;
      u32 nsec;
      if (tv_nsec >= other.tv_nsec) {
        secs = u64(tv_sec) - u64(other.tv_sec);
        nsec = tv_nsec - other.tv_nsec;
      } else {
        secs = u64(tv_sec) - u64(other.tv_sec) - 1;
        nsec = tv_nsec + u32(NSEC_PER_SEC) - other.tv_nsec;
      }
      return core::Ok(Duration::new_(secs, nsec));
    }
    core::Result<Duration, Duration> r = other.sub_timespec(*this);
    return core::Err(r.unwrap_unchecked());
  }
  constexpr core::Option<Timespec> checked_add_duration(const Duration& d) const noexcept {
    if (d.as_secs() > u64(INT64_MAX)) return core::None;
    i64 secs;
    if (__builtin_add_overflow(tv_sec, i64(d.as_secs()), &secs)) return core::None;
    u32 nsec = d.subsec_nanos() + tv_nsec;
    if (nsec >= u32(NSEC_PER_SEC)) {
      nsec -= u32(NSEC_PER_SEC);
      if (__builtin_add_overflow(secs, i64(1), &secs)) return core::None;
    }
    return core::Some(Timespec{secs, nsec});
  }
  constexpr core::Option<Timespec> checked_sub_duration(const Duration& d) const noexcept {
    if (d.as_secs() > u64(INT64_MAX)) return core::None;
    i64 secs;
    if (__builtin_sub_overflow(tv_sec, i64(d.as_secs()), &secs)) return core::None;
    i32 nsec = i32(tv_nsec) - i32(d.subsec_nanos());
    if (nsec < 0) {
      nsec += i32(NSEC_PER_SEC);
      if (__builtin_sub_overflow(secs, i64(1), &secs)) return core::None;
    }
    return core::Some(Timespec{secs, u32(nsec)});
  }

  friend constexpr bool operator==(const Timespec&, const Timespec&) noexcept = default;
  friend constexpr ::std::strong_ordering operator<=>(const Timespec& a, const Timespec& b) noexcept {
    if (a.tv_sec != b.tv_sec) return a.tv_sec <=> b.tv_sec;
    return a.tv_nsec <=> b.tv_nsec;
  }
};

}  // namespace vesk::std::sys::unix::time
