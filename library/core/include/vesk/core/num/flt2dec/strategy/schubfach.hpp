// A second fast shortest-digit generator (after Giulietti's Schubfach): one
// table lookup and three 64x128-bit products decide the digits exactly, so no
// fallback is needed. It yields the same digits as the exact shortest method:
// the shortest inside the rounding interval, nearest to the value, ties to
// the larger candidate.
#pragma once

#include "vesk/core/num/flt2dec/mod.hpp"

namespace vesk::core::num::flt2dec::strategy::schubfach {

// The digits of a finite non-zero value; buf holds at least 17 bytes.
template <class F>
VESK_API Digits format_shortest(F v, u8* buf) noexcept;

extern template Digits format_shortest<f32>(f32, u8*) noexcept;
extern template Digits format_shortest<f64>(f64, u8*) noexcept;

// The same digits as one integer: `digits` has `len` decimal digits (no
// trailing zero) and the value is 0.digits x 10^exp. Sixteen bytes, so that
// it comes back in two registers.
struct Decimal {
  u64 digits;
  u32 len;
  i32 exp;
};
template <class F>
VESK_API Decimal shortest_decimal(F v) noexcept;

extern template Decimal shortest_decimal<f32>(f32) noexcept;
extern template Decimal shortest_decimal<f64>(f64) noexcept;

}  // namespace vesk::core::num::flt2dec::strategy::schubfach
