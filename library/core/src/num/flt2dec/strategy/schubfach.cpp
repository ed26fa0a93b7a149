// Shortest digits by bracketing the value's rounding interval between the
// two candidate decimal scales 10^k and 10^(k+1), with products rounded to
// odd so that every comparison is exact.
#include "vesk/core/num/flt2dec/strategy/schubfach.hpp"

#include "vesk/core/fmt/decimal.hpp"

namespace vesk::core::num::flt2dec::strategy::schubfach {

namespace {

struct U64x2 {
  u64 hi;
  u64 lo;
};
// 10^e for e = -292 ... 324, rounded up to 128 bits.
constexpr int POW10_MIN = -292;
const U64x2 POW10[] = {
#include "generated/shortest_pow10.inc"
};

VESK_INLINE int floor_log2_pow10(int e) noexcept { return (e * 1741647) >> 19; }
VESK_INLINE int floor_log10_pow2(int e) noexcept { return (e * 1262611) >> 22; }
VESK_INLINE int floor_log10_three_quarters_pow2(int e) noexcept { return (e * 1262611 - 524031) >> 22; }

// The high 64 bits of g * cp / 2^64, with the lowest bit set when anything
// below was non-zero.
VESK_INLINE u64 round_to_odd(const U64x2& g, u64 cp) noexcept {
  u128 x = u128(g.lo) * cp;
  u128 y = u128(g.hi) * cp + (x >> 64);
  u64 y0 = u64(y);
  u64 y1 = u64(y >> 64);
  return y1 | (y0 > 1 ? 1 : 0);
}

// The same for single precision: the table entry cut to its (rounded-up)
// high word, and a 64x32-bit product.
VESK_INLINE u64 round_to_odd(u64 g, u64 cp) noexcept {
  u64 b01 = (g & 0xFFFFFFFF) * cp;
  u64 b11 = (g >> 32) * cp;
  u64 hi = b11 + (b01 >> 32);
  u64 y1 = hi >> 32;
  u64 y0 = hi & 0xFFFFFFFF;
  return y1 | (y0 > 1 ? 1 : 0);
}

using ::vesk::core::fmt::decimal::POW10_U64;

// The number of decimal digits of v > 0.
VESK_INLINE usize decimal_length(u64 v) noexcept {
  usize t = usize((64 - __builtin_clzll(v)) * 1233) >> 12;  // about log10(2^bits)
  return t + (v >= POW10_U64[t] ? 1 : 0);
}

VESK_INLINE void put_pair(u8* out, u32 v) noexcept {
  __builtin_memcpy(out, ::vesk::core::fmt::decimal::PAIRS.d + 2 * v, 2);
}
// Exactly eight digits, with leading zeros; the four pairs are independent.
VESK_INLINE void put_8digits(u8* out, u32 v) noexcept {
  u32 a = v / 10000, b = v % 10000;
  put_pair(out, a / 100);
  put_pair(out + 2, a % 100);
  put_pair(out + 4, b / 100);
  put_pair(out + 6, b % 100);
}

// Removes the trailing zeros of d > 0 (at most 16 of them here) and adds
// their number to e10. A multiple of 10^k times the inverse of 5^k modulo
// 2^64 is the quotient by 5^k with k low zero bits, so rotated right by k it
// is the quotient by 10^k, at most (2^64 - 1) / 10^k; any other d lands
// above that bound. Most digit strings end in no zero: one test decides
// that; the rest go by steps of 8, 4, 2 and 1 zeros without branches.
VESK_INLINE bool strip_step(u64& d, u64 inverse, u64 bound, int k) noexcept {
  u64 m = d * inverse;
  u64 r = (m >> k) | (m << (64 - k));
  bool take = r <= bound;
  d = take ? r : d;
  return take;
}
VESK_INLINE void strip_zeros(u64& d, int& e10) noexcept {
  u64 m = d * 0xcccccccccccccccdull;
  u64 r = (m >> 1) | (m << 63);
  if (VESK_LIKELY(r > 1844674407370955161ull)) return;
  d = r;
  e10 += 1;
  e10 += strip_step(d, 0xc767074b22e90e21ull, 184467440737ull, 8) ? 8 : 0;
  e10 += strip_step(d, 0xd288ce703afb7e91ull, 1844674407370955ull, 4) ? 4 : 0;
  e10 += strip_step(d, 0x8f5c28f5c28f5c29ull, 184467440737095516ull, 2) ? 2 : 0;
  e10 += strip_step(d, 0xcccccccccccccccdull, 1844674407370955161ull, 1) ? 1 : 0;
}

}  // namespace

template <class F>
Decimal shortest_decimal(F v) noexcept {
  constexpr bool wide = sizeof(F) == 8;
  constexpr int MANT_BITS = wide ? 52 : 23;
  constexpr int BIAS = wide ? 1075 : 150;
  constexpr u64 EXP_MASK = wide ? 0x7FF : 0xFF;
  u64 bits = wide ? u64(__builtin_bit_cast(u64, f64(v))) : u64(__builtin_bit_cast(u32, f32(v)));
  u64 fraction = bits & ((u64(1) << MANT_BITS) - 1);
  u64 biased = (bits >> MANT_BITS) & EXP_MASK;

  u64 c;
  int q;
  if (biased == 0) {
    c = fraction;
    q = 1 - BIAS;
  } else {
    c = fraction | (u64(1) << MANT_BITS);
    q = int(biased) - BIAS;
  }
  bool even = (c & 1) == 0;
  // Every normal value with a zero fraction field gets the narrower interval
  // below it, as the decoder gives it.
  bool closer = fraction == 0 && biased != 0;

  u64 cbl = 4 * c - 2 + (closer ? 1 : 0);
  u64 cb = 4 * c;
  u64 cbr = 4 * c + 2;
  int k = closer ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
  int h = q + floor_log2_pow10(-k) + 1;  // 1 to 4
  const U64x2& g = POW10[-k - POW10_MIN];
  u64 vbl, vb, vbr;
  if constexpr (wide) {
    vbl = round_to_odd(g, cbl << h);
    vb = round_to_odd(g, cb << h);
    vbr = round_to_odd(g, cbr << h);
  } else {
    u64 g64 = g.hi + 1;
    vbl = round_to_odd(g64, cbl << h);
    vb = round_to_odd(g64, cb << h);
    vbr = round_to_odd(g64, cbr << h);
  }
  u64 lower = vbl + (even ? 0 : 1);
  u64 upper = vbr - (even ? 0 : 1);

  u64 digits;
  int e10;
  u64 s = vb / 4;
  bool done = false;
  if (s >= 10) {
    // At most one multiple of 10^(k+1) fits the interval.
    u64 sp = s / 10;
    bool up_inside = lower <= 40 * sp;
    bool wp_inside = 40 * sp + 40 <= upper;
    if (up_inside != wp_inside) {
      digits = sp + (wp_inside ? 1 : 0);
      e10 = k + 1;
      done = true;
    }
  }
  if (!done) {
    bool u_inside = lower <= 4 * s;
    bool w_inside = 4 * s + 4 <= upper;
    e10 = k;
    if (u_inside != w_inside) {
      digits = s + (w_inside ? 1 : 0);
    } else {
      // Both fit: the nearer, the larger one on an exact tie.
      u64 mid = 4 * s + 2;
      digits = s + (vb >= mid ? 1 : 0);
    }
  }

  strip_zeros(digits, e10);
  const usize len = decimal_length(digits);
  return Decimal{digits, u32(len), e10 + int(len)};
}

template <class F>
Digits format_shortest(F v, u8* buf) noexcept {
  constexpr bool wide = sizeof(F) == 8;
  const Decimal dec = shortest_decimal(v);
  const u64 digits = dec.digits;
  const usize len = dec.len;
  // The digits are scaled up to the format's most (9 or 17) and written
  // whole, so the writing does not branch on their number; the bytes past
  // len are scratch, within the 17 the caller provides.
  if constexpr (wide) {
    const u64 x = digits * POW10_U64[17 - len];
    const u64 rest = x % 10000000000000000ull;
    buf[0] = u8('0' + x / 10000000000000000ull);
    put_8digits(buf + 1, u32(rest / 100000000));
    put_8digits(buf + 9, u32(rest % 100000000));
  } else {
    const u32 x = u32(digits * POW10_U64[9 - len]);
    buf[0] = u8('0' + x / 100000000);
    put_8digits(buf + 1, x % 100000000);
  }
  return Digits{len, i16(dec.exp)};
}

template Decimal shortest_decimal<f32>(f32) noexcept;
template Decimal shortest_decimal<f64>(f64) noexcept;
template Digits format_shortest<f32>(f32, u8*) noexcept;
template Digits format_shortest<f64>(f64, u8*) noexcept;

}  // namespace vesk::core::num::flt2dec::strategy::schubfach
