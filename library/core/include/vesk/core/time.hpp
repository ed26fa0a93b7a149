// Spans of time with nanosecond resolution: whole seconds (unsigned 64-bit)
// and nanoseconds (always below one second). No operating system needed.
#pragma once

#include <compare>

#include "vesk/core/fmt/mod.hpp"

namespace vesk::core::time {

// Being u32, this keeps the sum of two sub-second parts in 32 bits: at most 1,999,999,998, well
// under the u32 limit of 4,294,967,295.
inline constexpr u32 NANOS_PER_SEC = 1'000'000'000;
inline constexpr u32 NANOS_PER_MILLI = 1'000'000;
inline constexpr u32 NANOS_PER_MICRO = 1'000;
inline constexpr u64 MILLIS_PER_SEC = 1'000;
inline constexpr u64 MICROS_PER_SEC = 1'000'000;

namespace detail {
// Callers go on to use an unchecked result right after this call, so it must not return. It is not
// constexpr, so an overflow met during constant evaluation is a compile error.
[[noreturn]] VESK_API void duration_panic(str msg, const Location& loc);
}

// Declared ahead because the try_from_secs_* signatures name it before its definition.
class TryFromFloatSecsError;

// A normalised pair of seconds and nanoseconds. Each span has exactly one representation, which
// the comparisons, the carry steps and the subsec_* getters rely on. Arithmetic lives in the
// checked_* methods; the saturating and panicking forms only decide what to do with None.
class Duration {
 public:
  constexpr Duration() noexcept : secs_(0), nanos_(0) {}

  // Seconds plus nanoseconds; whole seconds in `nanos` move into the seconds.
  // Panics with "overflow in Duration::new" when they do not fit.
  static constexpr Duration new_(u64 secs, u32 nanos, const Location& loc = VESK_CALLER) {
    if (nanos < NANOS_PER_SEC) return Duration(secs, nanos);
    // At most 4, since a u32 holds less than 5e9. For new_(1, 2'500'000'000) extra is 2, giving 3
    // s and 500,000,000 ns.
    u64 extra = nanos / NANOS_PER_SEC;
    u64 s;
    if (__builtin_add_overflow(secs, extra, &s)) detail::duration_panic("overflow in Duration::new", loc);
    return Duration(s, nanos % NANOS_PER_SEC);
  }
  static constexpr Duration from_secs(u64 secs) noexcept { return Duration(secs, 0); }
  static constexpr Duration from_millis(u64 ms) noexcept {
    // The remainder is at most 999, so the product is at most 999,000,000 and fits in u32. 1,500
    // ms becomes 1 s and 500,000,000 ns.
    return Duration(ms / MILLIS_PER_SEC, u32(ms % MILLIS_PER_SEC) * NANOS_PER_MILLI);
  }
  static constexpr Duration from_micros(u64 us) noexcept {
    return Duration(us / MICROS_PER_SEC, u32(us % MICROS_PER_SEC) * NANOS_PER_MICRO);
  }
  static constexpr Duration from_nanos(u64 ns) noexcept {
    return Duration(ns / NANOS_PER_SEC, u32(ns % NANOS_PER_SEC));
  }

  // Only declared here, because the class is still incomplete; the constexpr definitions follow
  // it.
  static const Duration ZERO;
  static const Duration MAX;
  static const Duration SECOND;
  static const Duration MILLISECOND;
  static const Duration MICROSECOND;
  static const Duration NANOSECOND;

  constexpr bool is_zero() const noexcept { return secs_ == 0 && nanos_ == 0; }
  constexpr u64 as_secs() const noexcept { return secs_; }
  // The whole fraction in the given unit, truncated, not one group of digits: for 1.234567891 s
  // the three getters give 234, 234,567 and 234,567,891.
  constexpr u32 subsec_millis() const noexcept { return nanos_ / NANOS_PER_MILLI; }
  constexpr u32 subsec_micros() const noexcept { return nanos_ / NANOS_PER_MICRO; }
  constexpr u32 subsec_nanos() const noexcept { return nanos_; }
  // Widening to u128 before multiplying matters, as a large seconds count would overflow 64 bits.
  constexpr u128 as_millis() const noexcept { return u128(secs_) * MILLIS_PER_SEC + nanos_ / NANOS_PER_MILLI; }
  constexpr u128 as_micros() const noexcept { return u128(secs_) * MICROS_PER_SEC + nanos_ / NANOS_PER_MICRO; }
  constexpr u128 as_nanos() const noexcept { return u128(secs_) * NANOS_PER_SEC + nanos_; }

  constexpr Option<Duration> checked_add(Duration rhs) const noexcept {
    u64 s;
    if (__builtin_add_overflow(secs_, rhs.secs_, &s)) return None;
    u32 n = nanos_ + rhs.nanos_;
    // Both parts are below one second, so a single subtraction normalises the sum. The carry needs
    // its own overflow check: MAX plus 1 ns passes the addition of seconds and fails only here.
    if (n >= NANOS_PER_SEC) {
      n -= NANOS_PER_SEC;
      if (__builtin_add_overflow(s, u64(1), &s)) return None;
    }
    return Some(Duration(s, n));
  }
  constexpr Option<Duration> checked_sub(Duration rhs) const noexcept {
    u64 s;
    if (__builtin_sub_overflow(secs_, rhs.secs_, &s)) return None;
    u32 n;
    if (nanos_ >= rhs.nanos_) {
      n = nanos_ - rhs.nanos_;
    } else {
      // Borrows one second. 5.2 s minus 2.7 s starts with s = 3, drops to 2 and leaves 500,000,000
      // ns. With s already 0 the result would be negative, hence None.
      if (__builtin_sub_overflow(s, u64(1), &s)) return None;
      n = nanos_ + NANOS_PER_SEC - rhs.nanos_;
    }
    return Some(Duration(s, n));
  }
  constexpr Option<Duration> checked_mul(u32 rhs) const noexcept {
    // Below 1e9 times 2^32, about 4.3e18, so this cannot overflow u64. For 1.5 s times 3 it is
    // 4,500,000,000 less the 3 whole seconds counted apart, that is 1,500,000,000: extra is 1 and
    // the result 4.5 s.
    u64 total = u64(nanos_) * rhs;
    u64 extra = total / NANOS_PER_SEC;
    u64 s;
    if (__builtin_mul_overflow(secs_, u64(rhs), &s)) return None;
    if (__builtin_add_overflow(s, extra, &s)) return None;
    return Some(Duration(s, u32(total % NANOS_PER_SEC)));
  }
  constexpr Option<Duration> checked_div(u32 rhs) const noexcept {
    if (rhs == 0) return None;
    u64 s = secs_ / rhs;
    // The seconds left over are fewer than rhs, so scaling them to nanoseconds fits in u64, and
    // the nanosecond sum below stays under one second. 5 s divided by 2 gives s = 2, carry = 1 and
    // extra = 500,000,000.
    u64 carry = secs_ - s * rhs;
    u64 extra = carry * NANOS_PER_SEC / rhs;
    return Some(Duration(s, u32(nanos_ / rhs + extra)));
  }
  constexpr Duration saturating_add(Duration rhs) const noexcept {
    Option<Duration> d = checked_add(rhs);
    // Clamps to the same value as MAX.
    return d.is_some() ? d.unwrap_unchecked() : Duration(~u64(0), NANOS_PER_SEC - 1);
  }
  constexpr Duration saturating_sub(Duration rhs) const noexcept {
    Option<Duration> d = checked_sub(rhs);
    // A negative difference becomes zero.
    return d.is_some() ? d.unwrap_unchecked() : Duration();
  }
  constexpr Duration saturating_mul(u32 rhs) const noexcept {
    Option<Duration> d = checked_mul(rhs);
    return d.is_some() ? d.unwrap_unchecked() : Duration(~u64(0), NANOS_PER_SEC - 1);
  }
  constexpr Duration abs_diff(Duration other) const noexcept {
    // Subtracting the smaller from the larger never yields None, which is what permits the
    // unchecked unwrap. Equal spans take the second branch and give zero.
    return *this > other ? checked_sub(other).unwrap_unchecked() : other.checked_sub(*this).unwrap_unchecked();
  }

  // Float seconds. The conversions from floats round to the nearest
  // nanosecond (ties to even); negative values, NaN and values of 2^64
  // seconds or more are errors.
  double as_secs_f64() const noexcept { return double(secs_) + double(nanos_) / double(NANOS_PER_SEC); }
  // A float has 24 significant bits, so whole seconds above 16,777,216 may already be rounded.
  float as_secs_f32() const noexcept { return float(secs_) + float(nanos_) / float(NANOS_PER_SEC); }
  VESK_API static Result<Duration, TryFromFloatSecsError> try_from_secs_f64(double secs) noexcept;
  VESK_API static Result<Duration, TryFromFloatSecsError> try_from_secs_f32(float secs) noexcept;
  // As above; an error panics with its text.
  VESK_API static Duration from_secs_f64(double secs, const Location& loc = VESK_CALLER);
  VESK_API static Duration from_secs_f32(float secs, const Location& loc = VESK_CALLER);
  Duration mul_f64(double rhs, const Location& loc = VESK_CALLER) const {
    // The product passes through double, so long spans can lose nanoseconds. A negative or NaN
    // product panics in from_secs_f64.
    return from_secs_f64(rhs * as_secs_f64(), loc);
  }
  Duration mul_f32(float rhs, const Location& loc = VESK_CALLER) const {
    return from_secs_f32(rhs * as_secs_f32(), loc);
  }
  Duration div_f64(double rhs, const Location& loc = VESK_CALLER) const {
    // A zero divisor yields infinity or NaN rather than trapping, and from_secs_f64 then panics at
    // loc.
    return from_secs_f64(as_secs_f64() / rhs, loc);
  }
  Duration div_f32(float rhs, const Location& loc = VESK_CALLER) const {
    return from_secs_f32(as_secs_f32() / rhs, loc);
  }
  // A plain ratio that never panics: a zero rhs gives infinity, or NaN when both are zero.
  double div_duration_f64(Duration rhs) const noexcept { return as_secs_f64() / rhs.as_secs_f64(); }
  float div_duration_f32(Duration rhs) const noexcept { return as_secs_f32() / rhs.as_secs_f32(); }

  // The operators panic where the checked forms give None.
  constexpr Duration add(Duration rhs, const Location& loc = VESK_CALLER) const {
    Option<Duration> d = checked_add(rhs);
    if (VESK_UNLIKELY(d.is_none())) detail::duration_panic("overflow when adding durations", loc);
    return d.unwrap_unchecked();
  }
  constexpr Duration sub(Duration rhs, const Location& loc = VESK_CALLER) const {
    Option<Duration> d = checked_sub(rhs);
    if (VESK_UNLIKELY(d.is_none())) detail::duration_panic("overflow when subtracting durations", loc);
    return d.unwrap_unchecked();
  }
  constexpr Duration mul(u32 rhs, const Location& loc = VESK_CALLER) const {
    Option<Duration> d = checked_mul(rhs);
    if (VESK_UNLIKELY(d.is_none())) detail::duration_panic("overflow when multiplying duration by scalar", loc);
    return d.unwrap_unchecked();
  }
  constexpr Duration div(u32 rhs, const Location& loc = VESK_CALLER) const {
    Option<Duration> d = checked_div(rhs);
    // checked_div gives None for a zero divisor only, so this one message covers it.
    if (VESK_UNLIKELY(d.is_none()))
      detail::duration_panic("divide by zero error when dividing duration by scalar", loc);
    return d.unwrap_unchecked();
  }
  // An operator cannot take an extra Location argument; call add(), sub(), mul() or div() to pass
  // one.
  friend constexpr Duration operator+(Duration a, Duration b) { return a.add(b); }
  friend constexpr Duration operator-(Duration a, Duration b) { return a.sub(b); }
  friend constexpr Duration operator*(Duration a, u32 n) { return a.mul(n); }
  friend constexpr Duration operator*(u32 n, Duration a) { return a.mul(n); }
  friend constexpr Duration operator/(Duration a, u32 n) { return a.div(n); }
  // The assignment happens after add() succeeds, so a panic comes before *this is changed.
  constexpr Duration& operator+=(Duration b) { return *this = add(b); }
  constexpr Duration& operator-=(Duration b) { return *this = sub(b); }
  constexpr Duration& operator*=(u32 n) { return *this = mul(n); }
  constexpr Duration& operator/=(u32 n) { return *this = div(n); }

  friend constexpr bool operator==(Duration a, Duration b) noexcept = default;
  // Seconds decide first, and nanoseconds only break ties. This is correct only while nanos_ stays
  // below one second.
  friend constexpr ::std::strong_ordering operator<=>(Duration a, Duration b) noexcept {
    if (a.secs_ != b.secs_) return a.secs_ <=> b.secs_;
    return a.nanos_ <=> b.nanos_;
  }

  // "1.5s", "1.000001ms", "7µs", "0ns"; honours the precision, the plus
  // flag and the width, fill and alignment of the request.
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

  // The caller guarantees nanos < NANOS_PER_SEC.
  static constexpr Duration from_parts_unchecked(u64 secs, u32 nanos) noexcept { return Duration(secs, nanos); }

 private:
  // Stores the parts without checking them, so every caller must pass normalised nanoseconds.
  constexpr Duration(u64 secs, u32 nanos) noexcept : secs_(secs), nanos_(nanos) {}
  u64 secs_;
  u32 nanos_;
};

inline constexpr Duration Duration::ZERO = Duration(0, 0);
inline constexpr Duration Duration::MAX = Duration(~u64(0), NANOS_PER_SEC - 1);
inline constexpr Duration Duration::SECOND = Duration(1, 0);
inline constexpr Duration Duration::MILLISECOND = Duration(0, NANOS_PER_MILLI);
inline constexpr Duration Duration::MICROSECOND = Duration(0, NANOS_PER_MICRO);
inline constexpr Duration Duration::NANOSECOND = Duration(0, 1);

// Why a float number of seconds is not a Duration.
class TryFromFloatSecsError {
 public:
  // NaN shares a kind with overflow, so callers cannot tell the two apart.
  enum class Kind : u8 { Negative, OverflowOrNan };
  constexpr explicit TryFromFloatSecsError(Kind k) noexcept : kind_(k) {}
  constexpr Kind kind() const noexcept { return kind_; }
  VESK_API str description() const noexcept;
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
  friend constexpr bool operator==(TryFromFloatSecsError, TryFromFloatSecsError) noexcept = default;

 private:
  Kind kind_;
};

}  // namespace vesk::core::time

namespace vesk::core::fmt {
// An enum cannot have a fmt_debug member, so its Debug form is attached by specialisation.
template <>
struct Debug<time::TryFromFloatSecsError::Kind> {
  VESK_API static Result fmt(const time::TryFromFloatSecsError::Kind&, Formatter&);
};
}  // namespace vesk::core::fmt

namespace vesk::core {
using time::Duration;
}
