// The properties of f32 and f64 that decimal-to-float conversion needs.
#pragma once

#include "vesk/core/num/dec2flt/common.hpp"

namespace vesk::core::num::dec2flt::float_ {

// Holds the constants and bit conversions that let one template body serve both f32 and f64, plus
// two functions that take a float apart. RawFloat has no general definition, so using it with a
// type other than f32 or f64 fails to compile. integer_decode and classify both reinterpret the
// value as integer bits and cut out the biased exponent and fraction with these constants, without
// any float arithmetic.
enum class FpCategory : u8 { Nan, Infinite, Zero, Subnormal, Normal };

template <class F>
struct RawFloat;

template <>
struct RawFloat<f64> {
  using Bits = u64;
  static constexpr int MANTISSA_EXPLICIT_BITS = 52;
  // An exact tie between two f64 values needs a decimal exponent in this range: 5^23 still fits
  // the 54 bits of a halfway point, 5^24 does not.
  static constexpr int MIN_EXPONENT_ROUND_TO_EVEN = -4;
  static constexpr int MAX_EXPONENT_ROUND_TO_EVEN = 23;
  static constexpr int MIN_EXPONENT_FAST_PATH = -22;
  // 10^22 is the last power of ten that f64 holds exactly, because 5^22 < 2^53 < 5^23.
  static constexpr int MAX_EXPONENT_FAST_PATH = 22;
  // 22 + 15: a small mantissa can first absorb up to 10^15, which is still below 2^53.
  static constexpr int MAX_EXPONENT_DISGUISED_FAST_PATH = 37;
  static constexpr int MINIMUM_EXPONENT = -1023;
  static constexpr int INFINITE_POWER = 0x7FF;
  static constexpr int SIGN_INDEX = 63;
  static constexpr int SMALLEST_POWER_OF_TEN = -342;
  static constexpr int LARGEST_POWER_OF_TEN = 308;
  // 2^53; every integer up to here converts to f64 without rounding.
  static constexpr u64 MAX_MANTISSA_FAST_PATH = u64(2) << MANTISSA_EXPLICIT_BITS;

  static constexpr f64 POW10[32] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                                    1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21,
                                    1e22, 0,    0,    0,    0,    0,    0,    0,    0,    0};
  // The mask only keeps the read inside the table: 23 to 31 yield 0 and 32 wraps to 1.0, so the
  // exponent must not exceed 22.
  static VESK_INLINE f64 pow10_fast_path(usize exponent) noexcept { return POW10[exponent & 31]; }
  static VESK_INLINE f64 from_u64(u64 v) noexcept { return f64(v); }
  static VESK_INLINE f64 from_u64_bits(u64 v) noexcept { return __builtin_bit_cast(f64, v); }
  static VESK_INLINE u64 to_bits(f64 v) noexcept { return __builtin_bit_cast(u64, v); }
};

template <>
struct RawFloat<f32> {
  using Bits = u32;
  static constexpr int MANTISSA_EXPLICIT_BITS = 23;
  static constexpr int MIN_EXPONENT_ROUND_TO_EVEN = -17;
  static constexpr int MAX_EXPONENT_ROUND_TO_EVEN = 10;
  static constexpr int MIN_EXPONENT_FAST_PATH = -10;
  static constexpr int MAX_EXPONENT_FAST_PATH = 10;
  static constexpr int MAX_EXPONENT_DISGUISED_FAST_PATH = 17;
  static constexpr int MINIMUM_EXPONENT = -127;
  static constexpr int INFINITE_POWER = 0xFF;
  static constexpr int SIGN_INDEX = 31;
  static constexpr int SMALLEST_POWER_OF_TEN = -65;
  static constexpr int LARGEST_POWER_OF_TEN = 38;
  static constexpr u64 MAX_MANTISSA_FAST_PATH = u64(2) << MANTISSA_EXPLICIT_BITS;

  static constexpr f32 POW10[16] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f, 0, 0, 0, 0, 0};
  static VESK_INLINE f32 pow10_fast_path(usize exponent) noexcept { return POW10[exponent & 15]; }
  // Exact for values that fit the significand, rounded to nearest otherwise.
  static VESK_INLINE f32 from_u64(u64 v) noexcept { return f32(v); }
  static VESK_INLINE f32 from_u64_bits(u64 v) noexcept { return __builtin_bit_cast(f32, u32(v)); }
  static VESK_INLINE u32 to_bits(f32 v) noexcept { return __builtin_bit_cast(u32, v); }
};

// (significand, binary exponent, sign 1 or -1) of the bits.
struct IntegerDecoded {
  u64 mantissa;
  i16 exponent;
  i8 sign;
};
// A finite v equals sign * mantissa * 2^exponent: 1.0 as f64 gives 2^52 and 1023 - 1075 = -52.
// Infinity and NaN are not singled out.
template <class F>
constexpr IntegerDecoded integer_decode(F v) noexcept {
  using R = RawFloat<F>;
  u64 bits = u64(__builtin_bit_cast(typename R::Bits, v));
  constexpr int MB = R::MANTISSA_EXPLICIT_BITS;
  i8 sign = (bits >> R::SIGN_INDEX) == 0 ? 1 : -1;
  int bexp = int((bits >> MB) & u64(R::INFINITE_POWER));
  u64 frac = bits & ((u64(1) << MB) - 1);
  // Subnormals share the scale of biased exponent 1, so the fraction is doubled to make up for the
  // exponent being one lower.
  u64 mant = bexp == 0 ? frac << 1 : frac | (u64(1) << MB);
  return IntegerDecoded{mant, i16(bexp - (MB == 52 ? 1075 : 150)), sign};
}
// The sign bit is in neither field, so -0.0 is Zero.
template <class F>
constexpr FpCategory classify(F v) noexcept {
  using R = RawFloat<F>;
  u64 bits = u64(__builtin_bit_cast(typename R::Bits, v));
  constexpr int MB = R::MANTISSA_EXPLICIT_BITS;
  u64 frac = bits & ((u64(1) << MB) - 1);
  int bexp = int((bits >> MB) & u64(R::INFINITE_POWER));
  if (bexp == R::INFINITE_POWER) return frac == 0 ? FpCategory::Infinite : FpCategory::Nan;
  if (bexp == 0) return frac == 0 ? FpCategory::Zero : FpCategory::Subnormal;
  return FpCategory::Normal;
}

}  // namespace vesk::core::num::dec2flt::float_
