// Points in time: Instant on the boot-time clock (never goes backwards,
// counts suspend) and SystemTime on the real-time clock (may jump), both over
// the kernel's (seconds, nanoseconds) pair.
#pragma once

#include <time.h>

#include "vesk/core/time.hpp"

namespace vesk::std::sys::unix::time {

using core::time::Duration;

inline constexpr i64 NSEC_PER_SEC = 1'000'000'000;
inline constexpr int CLOCK_REALTIME_ID = 0;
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
  // One clock_gettime call (the C library may answer it without a system
  // call), inlined so that a reading costs what the C call costs.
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

namespace vesk::std::time {

using core::time::Duration;
using sys::unix::time::Timespec;

// A reading of the boot-time clock.
class Instant {
 public:
  static Instant now() { return Instant(Timespec::now(sys::unix::time::CLOCK_BOOTTIME_ID)); }

  Duration duration_since(Instant earlier) const { return saturating_duration_since(earlier); }
  core::Option<Duration> checked_duration_since(Instant earlier) const {
    core::Result<Duration, Duration> r = t_.sub_timespec(earlier.t_);
    if (r.is_ok()) return core::Some(r.unwrap_unchecked());
    return core::None;
  }
  Duration saturating_duration_since(Instant earlier) const {
    core::Result<Duration, Duration> r = t_.sub_timespec(earlier.t_);
    return r.is_ok() ? r.unwrap_unchecked() : Duration::ZERO;
  }
  Duration elapsed() const { return now().duration_since(*this); }
  core::Option<Instant> checked_add(Duration d) const {
    core::Option<Timespec> t = t_.checked_add_duration(d);
    if (t.is_none()) return core::None;
    return core::Some(Instant(t.unwrap_unchecked()));
  }
  core::Option<Instant> checked_sub(Duration d) const {
    core::Option<Timespec> t = t_.checked_sub_duration(d);
    if (t.is_none()) return core::None;
    return core::Some(Instant(t.unwrap_unchecked()));
  }
  VESK_API Instant add(Duration d, const core::Location& loc = VESK_CALLER) const;
  VESK_API Instant sub(Duration d, const core::Location& loc = VESK_CALLER) const;
  friend Instant operator+(Instant i, Duration d) { return i.add(d); }
  friend Instant operator-(Instant i, Duration d) { return i.sub(d); }
  friend Duration operator-(Instant a, Instant b) { return a.duration_since(b); }
  Instant& operator+=(Duration d) { return *this = add(d); }
  Instant& operator-=(Duration d) { return *this = sub(d); }

  friend constexpr bool operator==(const Instant&, const Instant&) noexcept = default;
  friend constexpr auto operator<=>(const Instant& a, const Instant& b) noexcept { return a.t_ <=> b.t_; }

  const Timespec& as_inner() const noexcept { return t_; }
  static constexpr Instant from_inner(Timespec t) noexcept { return Instant(t); }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  constexpr explicit Instant(Timespec t) noexcept : t_(t) {}
  Timespec t_;
};

// The amount by which an "earlier" time was in fact later.
class SystemTimeError {
 public:
  constexpr explicit SystemTimeError(Duration d) noexcept : d_(d) {}
  constexpr Duration duration() const noexcept { return d_; }
  core::str description() const noexcept { return "other time was not earlier than self"; }
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
  friend constexpr bool operator==(const SystemTimeError&, const SystemTimeError&) noexcept = default;

 private:
  Duration d_;
};

// A reading of the real-time clock.
class SystemTime {
 public:
  static SystemTime now() { return SystemTime(Timespec::now(sys::unix::time::CLOCK_REALTIME_ID)); }
  static const SystemTime UNIX_EPOCH;

  core::Result<Duration, SystemTimeError> duration_since(SystemTime earlier) const {
    core::Result<Duration, Duration> r = t_.sub_timespec(earlier.t_);
    if (r.is_ok()) return core::Ok(r.unwrap_unchecked());
    return core::Err(SystemTimeError(r.unwrap_err_unchecked()));
  }
  core::Result<Duration, SystemTimeError> elapsed() const { return now().duration_since(*this); }
  core::Option<SystemTime> checked_add(Duration d) const {
    core::Option<Timespec> t = t_.checked_add_duration(d);
    if (t.is_none()) return core::None;
    return core::Some(SystemTime(t.unwrap_unchecked()));
  }
  core::Option<SystemTime> checked_sub(Duration d) const {
    core::Option<Timespec> t = t_.checked_sub_duration(d);
    if (t.is_none()) return core::None;
    return core::Some(SystemTime(t.unwrap_unchecked()));
  }
  VESK_API SystemTime add(Duration d, const core::Location& loc = VESK_CALLER) const;
  VESK_API SystemTime sub(Duration d, const core::Location& loc = VESK_CALLER) const;
  friend SystemTime operator+(SystemTime t, Duration d) { return t.add(d); }
  friend SystemTime operator-(SystemTime t, Duration d) { return t.sub(d); }
  SystemTime& operator+=(Duration d) { return *this = add(d); }
  SystemTime& operator-=(Duration d) { return *this = sub(d); }

  friend constexpr bool operator==(const SystemTime&, const SystemTime&) noexcept = default;
  friend constexpr auto operator<=>(const SystemTime& a, const SystemTime& b) noexcept { return a.t_ <=> b.t_; }

  const Timespec& as_inner() const noexcept { return t_; }
  static constexpr SystemTime from_inner(Timespec t) noexcept { return SystemTime(t); }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  constexpr explicit SystemTime(Timespec t) noexcept : t_(t) {}
  Timespec t_;
};

inline constexpr SystemTime SystemTime::UNIX_EPOCH = SystemTime::from_inner(Timespec::zero());
inline constexpr SystemTime UNIX_EPOCH = SystemTime::UNIX_EPOCH;

}  // namespace vesk::std::time
