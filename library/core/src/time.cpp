// Duration: float conversions, the Debug form, and the error of float seconds.
#include "vesk/core/time.hpp"

#include "vesk/core/panicking.hpp"

namespace vesk::core::time {

void detail::duration_panic(str msg, const Location& loc) { panicking::panic(msg, loc); }

namespace {

using Kind = TryFromFloatSecsError::Kind;

// The exact value of a finite, non-negative double, rounded to the nearest
// nanosecond with ties to even. Integer arithmetic only, so the result does
// not depend on the rounding of intermediate float operations.
Result<Duration, TryFromFloatSecsError> from_double(double v) noexcept {
  if (v != v) return Err(TryFromFloatSecsError(Kind::OverflowOrNan));
  // Negative zero is not below zero, so it passes here; its sign bit is masked out below and it
  // becomes Duration::ZERO. Negative infinity does stop here and reports Negative, because the
  // infinity test comes later.
  if (v < 0) return Err(TryFromFloatSecsError(Kind::Negative));
  u64 bits = __builtin_bit_cast(u64, v);
  int biased = int(bits >> 52 & 0x7FF);
  u64 mant = bits & ((u64(1) << 52) - 1);
  if (biased == 0x7FF) return Err(TryFromFloatSecsError(Kind::OverflowOrNan));  // infinity
  int exp;                                                                      // v = mant * 2^exp
  // Exponent field 0 marks zero and the subnormals, which have no implicit leading bit. Other
  // values get bit 52 set, and the bias 1023 plus the 52 fraction bits gives 1075. For 1.5 the
  // field is 1023, so mant = 3 * 2^51 and exp = -52.
  if (biased == 0) {
    exp = -1074;
  } else {
    mant |= u64(1) << 52;
    exp = biased - 1075;
  }
  if (mant == 0) return Ok(Duration::ZERO);
  if (exp >= 0) {
    // An integer below 2^53 * 2^exp: it fits in 64 bits up to exp = 11.
    if (exp > 11) return Err(TryFromFloatSecsError(Kind::OverflowOrNan));
    return Ok(Duration::from_secs(mant << exp));
  }
  unsigned shift = unsigned(-exp);
  // Shifting a 64-bit value by 64 or more is undefined, hence the guard. mant is below 2^53, so
  // the whole seconds are zero there anyway.
  u64 secs = shift >= 64 ? 0 : mant >> shift;
  if (shift >= 128) return Ok(Duration::from_secs(secs));  // below 2^-75 s: rounds to zero nanoseconds
  // The bits of mant below the binary point, that is, the fraction of a second scaled by 2^shift.
  // From shift 64 on, all of mant is fraction.
  u128 frac = shift >= 64 ? u128(mant) : u128(mant & ((u64(1) << shift) - 1));
  u128 prod = frac * NANOS_PER_SEC;  // below 2^83
  // Splits the scaled product into whole nanoseconds and a remainder. For 1.5, shift is 52, frac
  // is 2^51, q is 500000000 and rem is 0.
  u128 q = prod >> shift;
  u128 rem = prod - (q << shift);
  u128 half = u128(1) << (shift - 1);
  // An exact half goes to the even neighbour: 2^-10 s is 976562.5 ns and stays at 976562, while 3
  // * 2^-10 s is 2929687.5 ns and becomes 2929688.
  if (rem > half || (rem == half && (q & 1))) ++q;
  u64 nanos = u64(q);
  // Rounding can reach a full second, as for 0.9999999999. It must move into secs, since the
  // nanosecond part has to stay below NANOS_PER_SEC.
  if (nanos == NANOS_PER_SEC) {
    nanos = 0;
    if (__builtin_add_overflow(secs, u64(1), &secs)) return Err(TryFromFloatSecsError(Kind::OverflowOrNan));
  }
  return Ok(Duration::from_parts_unchecked(secs, u32(nanos)));
}

[[noreturn]] void float_panic(const TryFromFloatSecsError& e, const Location& loc) {
  panicking::panic(e.description(), loc);
}

// Decimal digits of v into the end of buf; returns the first digit's index.
usize u64_digits(u64 v, char (&buf)[20]) {
  // Twenty characters hold the largest u64, 18446744073709551615. The digits come out lowest
  // first, so the buffer is filled backwards.
  usize i = 20;
  // The test comes last so that 0 still yields one digit.
  do {
    buf[--i] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return i;
}

}  // namespace

Result<Duration, TryFromFloatSecsError> Duration::try_from_secs_f64(double secs) noexcept { return from_double(secs); }
Result<Duration, TryFromFloatSecsError> Duration::try_from_secs_f32(float secs) noexcept {
  return from_double(double(secs));  // exact: every float is a double
}
Duration Duration::from_secs_f64(double secs, const Location& loc) {
  Result<Duration, TryFromFloatSecsError> r = from_double(secs);
  // float_panic does not return, so the unchecked unwrap below is reached only with a value.
  if (r.is_err()) float_panic(r.unwrap_err_unchecked(), loc);
  return r.unwrap_unchecked();
}
Duration Duration::from_secs_f32(float secs, const Location& loc) {
  Result<Duration, TryFromFloatSecsError> r = from_double(double(secs));
  if (r.is_err()) float_panic(r.unwrap_err_unchecked(), loc);
  return r.unwrap_unchecked();
}

// Picks the largest unit with a nonzero integer part, extracts and rounds the fraction digits,
// then pads. 1500000 ns gives integer 1, frac 500000 and divisor 100000, hence "1.5ms".
fmt::Result Duration::fmt_debug(fmt::Formatter& f) const {
  str prefix = f.sign_plus() ? str("+") : str("");
  u64 integer;
  u32 frac, divisor;
  str suffix;
  // Counted in characters, not bytes: the micro sign takes two bytes in UTF-8, so the byte length
  // would make the padding one short.
  usize suffix_chars = 2;
  if (secs_ > 0) {
    integer = secs_;
    frac = nanos_;
    // The divisor is the place value of the first fraction digit, so frac / divisor is always a
    // single digit.
    divisor = NANOS_PER_SEC / 10;
    suffix = "s";
    suffix_chars = 1;
  } else if (nanos_ >= NANOS_PER_MILLI) {
    integer = nanos_ / NANOS_PER_MILLI;
    frac = nanos_ % NANOS_PER_MILLI;
    divisor = NANOS_PER_MILLI / 10;
    suffix = "ms";
  } else if (nanos_ >= NANOS_PER_MICRO) {
    integer = nanos_ / NANOS_PER_MICRO;
    frac = nanos_ % NANOS_PER_MICRO;
    divisor = NANOS_PER_MICRO / 10;
    suffix = "\u00b5s";
  } else {
    integer = nanos_;
    frac = 0;
    divisor = 1;
    suffix = "ns";
  }

  Option<usize> precision = f.precision();
  usize p = precision.is_some() ? precision.unwrap_unchecked() : 9;
  char digits[9] = {'0', '0', '0', '0', '0', '0', '0', '0', '0'};
  usize written = 0;
  // Stopping at frac == 0 drops trailing zeros when no precision is given. With a precision, the
  // prefilled '0' characters stand in for the digits not written.
  while (frac > 0 && written < p && written < 9) {
    digits[written++] = char('0' + frac / divisor);
    frac %= divisor;
    divisor /= 10;
  }
  bool overflowed = false;  // the integer part became 2^64
  // divisor is now the place value of the first dropped digit, so this rounds halves up: 1.55 ms
  // at precision 1 leaves frac 50000 and divisor 10000, and prints "1.6ms". The frac > 0 test
  // matters because divisor can have reached 0.
  if (frac > 0 && frac >= divisor * 5) {
    bool carry = true;
    for (usize i = written; carry && i > 0; --i) {
      if (digits[i - 1] == '9') {
        digits[i - 1] = '0';
      } else {
        ++digits[i - 1];
        carry = false;
      }
    }
    // The carry ran through all written digits, or there were none. 2.999 s at precision 1 becomes
    // "3.0s". The unit is not chosen again, so 999999600 ns at precision 0 prints "1000ms".
    if (carry) {
      if (integer == ~u64(0))
        overflowed = true;
      else
        ++integer;
    }
  }
  // Only nine digits are buffered; emit adds zeros from shown up to frac_width. Precision 12
  // prints nine from the buffer and three more.
  usize shown = precision.is_some() ? (p < 9 ? p : 9) : written;

  char ibuf[20];
  usize istart = u64_digits(integer, ibuf);
  str int_text = overflowed ? str("18446744073709551616") : str::from_utf8_unchecked(ibuf + istart, 20 - istart);
  usize frac_width = precision.is_some() ? p : written;

  auto emit = [&]() -> fmt::Result {
    if (!prefix.is_empty() && f.write_str(prefix).is_err()) return fmt::error();
    if (f.write_str(int_text).is_err()) return fmt::error();
    if (shown > 0) {
      if (f.write_str(".").is_err()) return fmt::error();
      if (f.write_str(str::from_utf8_unchecked(digits, shown)).is_err()) return fmt::error();
      for (usize i = shown; i < frac_width; ++i)
        if (f.write_str("0").is_err()) return fmt::error();
    }
    return f.write_str(suffix);
  };

  Option<usize> width = f.width();
  if (width.is_none()) return emit();
  // Must match what emit writes, in characters. For "1.5ms" it is 0 + 2 + 1 + (1 + 1) = 5.
  usize actual = prefix.len() + suffix_chars + int_text.len() + (shown > 0 ? 1 + frac_width : 0);
  usize w = width.unwrap_unchecked();
  // Also keeps the unsigned subtraction below from wrapping.
  if (w <= actual) return emit();
  usize pad = w - actual, pre = 0, post = 0;
  fmt::Alignment a = f.align().is_some() ? f.align().unwrap_unchecked() : fmt::Alignment::Left;
  switch (a) {
    case fmt::Alignment::Left: post = pad; break;
    case fmt::Alignment::Right: pre = pad; break;
    case fmt::Alignment::Center:
      // An odd remainder goes to the right: a pad of 5 gives 2 before and 3 after.
      pre = pad / 2;
      post = (pad + 1) / 2;
      break;
  }
  char32_t fill = f.fill();
  for (usize i = 0; i < pre; ++i)
    if (f.write_char(fill).is_err()) return fmt::error();
  if (emit().is_err()) return fmt::error();
  for (usize i = 0; i < post; ++i)
    if (f.write_char(fill).is_err()) return fmt::error();
  return fmt::ok();
}

str TryFromFloatSecsError::description() const noexcept {
  return kind_ == Kind::Negative ? str("can not convert float seconds to Duration: value is negative")
                                 : str("can not convert float seconds to Duration: value is either too big or NaN");
}

fmt::Result TryFromFloatSecsError::fmt_display(fmt::Formatter& f) const { return f.pad(description()); }

fmt::Result TryFromFloatSecsError::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("TryFromFloatSecsError", "kind", fmt::DynDebug::of(kind_));
}

}  // namespace vesk::core::time

namespace vesk::core::fmt {
Result Debug<time::TryFromFloatSecsError::Kind>::fmt(const time::TryFromFloatSecsError::Kind& k, Formatter& f) {
  return f.write_str(k == time::TryFromFloatSecsError::Kind::Negative ? str("Negative") : str("OverflowOrNan"));
}
}  // namespace vesk::core::fmt
