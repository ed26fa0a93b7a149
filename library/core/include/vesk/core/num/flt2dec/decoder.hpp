// Splitting a float into its class and, for finite non-zero values, the
// scaled mantissa with the interval of decimals that read back as it.
#pragma once

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/num/diy_float.hpp"

namespace vesk::core::num::flt2dec::decoder {

// A finite non-zero value mant * 2^exp; every decimal strictly between
// (mant - minus) * 2^exp and (mant + plus) * 2^exp, and on the boundaries when
// inclusive, reads back as this value.
struct Decoded {
  u64 mant;
  u64 minus;
  u64 plus;
  i16 exp;
  bool inclusive;

  friend constexpr bool operator==(const Decoded&, const Decoded&) = default;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

struct FullDecoded {
  enum class Kind : u8 { Nan, Infinite, Zero, Finite };
  Kind kind;
  Decoded finite;  // meaningful for Finite only

  static constexpr FullDecoded nan() noexcept { return {Kind::Nan, {}}; }
  static constexpr FullDecoded infinite() noexcept { return {Kind::Infinite, {}}; }
  static constexpr FullDecoded zero() noexcept { return {Kind::Zero, {}}; }
  static constexpr FullDecoded of(const Decoded& d) noexcept { return {Kind::Finite, d}; }

  friend constexpr bool operator==(const FullDecoded& a, const FullDecoded& b) noexcept {
    return a.kind == b.kind && (a.kind != Kind::Finite || a.finite == b.finite);
  }
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

// The properties of the two float types that decoding and printing need.
template <class F>
struct DecodableFloat;
template <>
struct DecodableFloat<f32> {
  using Bits = u32;
  static constexpr u32 MANT_BITS = 23;
  static constexpr u32 EXP_BITS = 8;
  static constexpr int EXP_BIAS = 150;  // biased exponent minus this is the integer exponent
  static constexpr f32 min_pos_norm_value() noexcept { return 1.17549435e-38f; }
  static Bits to_bits(f32 v) noexcept { return __builtin_bit_cast(u32, v); }
};
template <>
struct DecodableFloat<f64> {
  using Bits = u64;
  static constexpr u32 MANT_BITS = 52;
  static constexpr u32 EXP_BITS = 11;
  static constexpr int EXP_BIAS = 1075;
  static constexpr f64 min_pos_norm_value() noexcept { return 2.2250738585072014e-308; }
  static Bits to_bits(f64 v) noexcept { return __builtin_bit_cast(u64, v); }
};

struct SignedDecoded {
  bool negative;
  FullDecoded full;
};

template <class F>
VESK_INLINE SignedDecoded decode(F v) noexcept {
  using T = DecodableFloat<F>;
  auto bits = T::to_bits(v);
  constexpr u32 TOTAL = T::MANT_BITS + T::EXP_BITS;
  bool negative = (bits >> TOTAL) != 0;
  u64 frac = u64(bits) & ((u64(1) << T::MANT_BITS) - 1);
  u32 bexp = u32((bits >> T::MANT_BITS) & ((u64(1) << T::EXP_BITS) - 1));
  constexpr u32 EXP_MAX = (1u << T::EXP_BITS) - 1;
  if (bexp == EXP_MAX) return {negative, frac != 0 ? FullDecoded::nan() : FullDecoded::infinite()};
  if (bexp == 0) {
    if (frac == 0) return {negative, FullDecoded::zero()};
    u64 m = frac << 1;
    i16 e = i16(int(bexp) - T::EXP_BIAS);
    // Subnormal: the neighbours are equally far away.
    return {negative, FullDecoded::of(Decoded{m, 1, 1, e, (m & 1) == 0})};
  }
  u64 m = frac | (u64(1) << T::MANT_BITS);
  i16 e = i16(int(bexp) - T::EXP_BIAS);
  bool even = (m & 1) == 0;
  if (frac == 0) {
    // The smallest mantissa of its binade: the gap below is half the gap above.
    return {negative, FullDecoded::of(Decoded{m << 2, 1, 2, i16(e - 2), even})};
  }
  return {negative, FullDecoded::of(Decoded{m << 1, 1, 1, i16(e - 1), even})};
}

}  // namespace vesk::core::num::flt2dec::decoder
