// The fast digit generator (Grisu, after Loitsch): 64-bit arithmetic with a
// table of cached powers of ten; when it cannot prove its digits, the exact
// generator answers.
#pragma once

#include "vesk/core/num/flt2dec/mod.hpp"
#include "vesk/core/option.hpp"

namespace vesk::core::num::flt2dec::strategy::grisu {

// f * 2^e ~ 10^k.
struct CachedPow {
  u64 f;
  i16 e;
  i16 k;
};
inline constexpr usize CACHED_POW10_LEN = 81;
inline constexpr i16 CACHED_POW10_FIRST_E = -1087;
inline constexpr i16 CACHED_POW10_LAST_E = 1039;
// For k = -308, -300, ..., 332; programs read it from their inlined code.
extern VESK_API const CachedPow CACHED_POW10[CACHED_POW10_LEN];

inline constexpr i16 ALPHA = -60;
inline constexpr i16 GAMMA = -32;

// A cached power whose exponent lies in [alpha, gamma]: (k, power).
struct KPow {
  i16 k;
  diy_float::Fp c;
};
VESK_API KPow cached_power(i16 alpha, i16 gamma);

// (j, 10^j) with 10^j <= x < 10^(j+1), for 0 < x < 2^32.
struct Pow10 {
  u8 j;
  u32 pow;
};
VESK_API Pow10 max_pow10_no_more_than(u32 x);

VESK_API Option<Digits> format_shortest_opt(const Decoded& d, u8* buf, usize buf_len);
VESK_API Option<Digits> format_exact_opt(const Decoded& d, u8* buf, usize buf_len, i16 limit);
VESK_API Digits format_shortest(const Decoded& d, u8* buf, usize buf_len);
VESK_API Digits format_exact(const Decoded& d, u8* buf, usize buf_len, i16 limit);

}  // namespace vesk::core::num::flt2dec::strategy::grisu
