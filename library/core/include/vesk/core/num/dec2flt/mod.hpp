// Decimal text to f32 and f64, correctly rounded (half to even on the exact
// decimal value): a scanner, a fast path through exact powers of ten, a
// 128-bit approximation, and an exact slow path on a decimal big number.
#pragma once

#include "vesk/core/num/dec2flt/common.hpp"
#include "vesk/core/num/dec2flt/float.hpp"
#include "vesk/core/option.hpp"
#include "vesk/core/result.hpp"

namespace vesk::core::num::dec2flt {

using common::AsciiStr;
using common::BiasedFp;

enum class FloatErrorKind : u8 { Empty, Invalid };

// Why a text is not a float.
struct ParseFloatError {
  FloatErrorKind kind;

  VESK_API str description() const noexcept;
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
  friend constexpr bool operator==(const ParseFloatError&, const ParseFloatError&) = default;
};
constexpr ParseFloatError pfe_empty() noexcept { return ParseFloatError{FloatErrorKind::Empty}; }
constexpr ParseFloatError pfe_invalid() noexcept { return ParseFloatError{FloatErrorKind::Invalid}; }

namespace number {
// The scanned decimal: mantissa * 10^exponent. With many_digits, more than
// 19 significant digits existed and the mantissa holds the first 19.
struct Number {
  i64 exponent;
  u64 mantissa;
  bool negative;
  bool many_digits;
  friend constexpr bool operator==(const Number&, const Number&) = default;
};
}  // namespace number
using number::Number;

namespace parse {
// The bytes after the sign, when they are entirely a decimal literal.
VESK_API Option<Number> parse_number(const u8* s, usize len, bool negative) noexcept;
namespace parse_partial_inf_nan {
// 8 when s starts with "inf" and continues with "inity" (any case), else 3.
VESK_API usize parse_inf_rest(const u8* s, usize len) noexcept;
}  // namespace parse_partial_inf_nan
}  // namespace parse

namespace lemire {
// floor(log2(10^q)) + 63.
constexpr i32 power(i32 q) noexcept { return ((q * (152170 + 65536)) >> 16) + 63; }
struct U128 {
  u64 lo;
  u64 hi;
};
// w * 5^q to the precision needed (the table's q range only).
VESK_API U128 compute_product_approx(i64 q, u64 w, usize precision) noexcept;
// The float nearest to w * 10^q, or a negative exponent when undecided.
template <class F>
VESK_API BiasedFp compute_float(i64 q, u64 w) noexcept;
}  // namespace lemire

namespace table {
inline constexpr i32 SMALLEST_POWER_OF_FIVE = -342;
inline constexpr i32 LARGEST_POWER_OF_FIVE = 308;
inline constexpr usize N_POWERS_OF_FIVE = usize(LARGEST_POWER_OF_FIVE - SMALLEST_POWER_OF_FIVE + 1);
// 5^q scaled into [2^127, 2^128), (high, low).
extern VESK_API const u64 FIVE_POWER_TABLE[N_POWERS_OF_FIVE][2];
}  // namespace table

namespace decimal {
// An exact decimal 0.d1d2... * 10^decimal_point with up to 768 digits.
struct Decimal {
  static constexpr usize MAX_DIGITS = 768;
  static constexpr usize MAX_DIGITS_WITHOUT_OVERFLOW = 19;
  static constexpr i32 DECIMAL_POINT_RANGE = 2047;

  usize num_digits = 0;
  i32 decimal_point = 0;
  bool truncated = false;
  u8 digits[MAX_DIGITS] = {};

  VESK_API void try_add_digit(u8 digit) noexcept;
  VESK_API void trim() noexcept;
  VESK_API u64 round() const noexcept;
  VESK_API void left_shift(usize shift) noexcept;
  VESK_API void right_shift(usize shift) noexcept;
};
VESK_API void parse_decimal(const u8* s, usize len, Decimal& out) noexcept;
VESK_API usize number_of_digits_decimal_left_shift(const Decimal& d, usize shift) noexcept;
}  // namespace decimal

namespace slow {
// The exactly rounded float of the decimal literal (bytes after the sign).
template <class F>
VESK_API BiasedFp parse_long_mantissa(const u8* s, usize len) noexcept;
}  // namespace slow

// The float with biased exponent e and explicit mantissa bits f.
template <class F>
VESK_INLINE F biased_fp_to_float(BiasedFp x) noexcept {
  using R = float_::RawFloat<F>;
  return R::from_u64_bits(x.f | (u64(x.e) << R::MANTISSA_EXPLICIT_BITS));
}

// The text as a float: an optional sign, digits with an optional point and
// exponent, or inf, infinity, nan in any letter case.
template <class F>
VESK_API Result<F, ParseFloatError> dec2flt(str s) noexcept;

extern template BiasedFp lemire::compute_float<f32>(i64, u64) noexcept;
extern template BiasedFp lemire::compute_float<f64>(i64, u64) noexcept;
extern template BiasedFp slow::parse_long_mantissa<f32>(const u8*, usize) noexcept;
extern template BiasedFp slow::parse_long_mantissa<f64>(const u8*, usize) noexcept;
extern template Result<f32, ParseFloatError> dec2flt<f32>(str) noexcept;
extern template Result<f64, ParseFloatError> dec2flt<f64>(str) noexcept;

}  // namespace vesk::core::num::dec2flt
