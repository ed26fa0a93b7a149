// Points in time: Instant on the boot-time clock (never goes backwards,
// counts suspend) and SystemTime on the real-time clock (may jump), both over
// the kernel's (seconds, nanoseconds) pair.
#pragma once

#include "vesk/core/time.hpp"
#include "vesk/std/sys/unix/time.hpp"

namespace vesk::std::time {

using core::time::Duration;
using sys::unix::time::Timespec;

// A reading of the boot-time clock.
class Instant {
 public:
  static Instant now() { return Instant(Timespec::now(sys::unix::time::CLOCK_BOOTTIME_ID)); }

  // Never fails on reversed arguments: if earlier is in fact the later reading, the result is
  // Duration::ZERO. With this at 5 s and earlier at 7 s, the caller gets zero, not 2 s and not a
  // panic. elapsed and the operator between two Instants go through here and behave the same way.
  Duration duration_since(Instant earlier) const { return saturating_duration_since(earlier); }
  // Tells reversed order apart from a real zero: None means earlier lies after this reading. The
  // size of the reversal, which sub_timespec hands back in its Err, is dropped here.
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
  // None comes straight from the Timespec arithmetic, when it has no result to give; this reading
  // is unchanged either way.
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
  // The sum is complete before the assignment, so if add panics this reading keeps its old value.
  Instant& operator+=(Duration d) { return *this = add(d); }
  Instant& operator-=(Duration d) { return *this = sub(d); }

  friend constexpr bool operator==(const Instant&, const Instant&) noexcept = default;
  friend constexpr auto operator<=>(const Instant& a, const Instant& b) noexcept { return a.t_ <=> b.t_; }

  const Timespec& as_inner() const noexcept { return t_; }
  // Wraps the pair as it is. The caller must pass a boot-time clock reading, since nothing here
  // can tell which clock it came from.
  static constexpr Instant from_inner(Timespec t) noexcept { return Instant(t); }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  // Explicit and private, so a bare Timespec never turns into an Instant by conversion. Instant
  // and SystemTime hold the same representation, and only their separate types keep readings of
  // the two clocks from being mixed.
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
  // Only declared here, because the class is still incomplete at this point and cannot have a
  // constexpr member of its own type; the definition follows the class.
  static const SystemTime UNIX_EPOCH;

  // Unlike Instant, reversed order is an error that carries the distance: with this at 10 s and
  // earlier at 12 s, the Err holds 2 s. No operator subtracts two SystemTimes, so callers have to
  // deal with this Result.
  core::Result<Duration, SystemTimeError> duration_since(SystemTime earlier) const {
    core::Result<Duration, Duration> r = t_.sub_timespec(earlier.t_);
    if (r.is_ok()) return core::Ok(r.unwrap_unchecked());
    return core::Err(SystemTimeError(r.unwrap_err_unchecked()));
  }
  // Can fail even for a reading taken earlier in the program, because the real-time clock may have
  // been set back since.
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
  // As with Instant, the clock is not checked: the pair must count from the real-time clock's
  // epoch.
  static constexpr SystemTime from_inner(Timespec t) noexcept { return SystemTime(t); }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  constexpr explicit SystemTime(Timespec t) noexcept : t_(t) {}
  Timespec t_;
};

// Zero on the real-time clock is the start of 1970 in UTC, so duration_since(UNIX_EPOCH) gives
// Unix time. A time 3 s before it yields an Err holding 3 s.
inline constexpr SystemTime SystemTime::UNIX_EPOCH = SystemTime::from_inner(Timespec::zero());
inline constexpr SystemTime UNIX_EPOCH = SystemTime::UNIX_EPOCH;

}  // namespace vesk::std::time
