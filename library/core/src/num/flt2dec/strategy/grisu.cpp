// The fast digit generator. Both entry points try the 64-bit method first
// and hand the value to the exact generator when it cannot prove its digits.
#include "vesk/core/num/flt2dec/strategy/grisu.hpp"

#include "vesk/core/num/flt2dec/strategy/dragon.hpp"

namespace vesk::core::num::flt2dec::strategy::grisu {

using diy_float::Fp;

// Scales the value by a cached power of ten so that its digits fall out of 64-bit arithmetic. The
// integral part is divided down digit by digit, then the fraction is multiplied up by ten. The
// scaled values are inexact, so round_and_weed and possibly_round return None when the error could
// change the answer. Each wrapper then passes the same arguments to dragon.
const CachedPow CACHED_POW10[CACHED_POW10_LEN] = {
#include "generated/cached_pow10.inc"
};

KPow cached_power(i16 alpha, i16 gamma) {
  int offset = CACHED_POW10_FIRST_E;
  int range = int(CACHED_POW10_LEN) - 1;
  int domain = CACHED_POW10_LAST_E - CACHED_POW10_FIRST_E;
  // Maps gamma linearly onto the table: CACHED_POW10_FIRST_E gives index 0 and CACHED_POW10_LAST_E
  // the last one. Multiplying before dividing keeps the steps in between.
  int idx = ((int(gamma) - offset) * range) / domain;
  if (VESK_UNLIKELY(idx < 0 || idx >= int(CACHED_POW10_LEN)))
    panicking::panic_bounds_check(usize(idx), CACHED_POW10_LEN);
  const CachedPow& p = CACHED_POW10[idx];
  (void)alpha;
  return KPow{p.k, Fp{p.f, p.e}};
}

// For 12345 this gives {4, 10000}. Zero gives {0, 1}, so the power can be used as a divisor.
Pow10 max_pow10_no_more_than(u32 x) {
  constexpr u32 X1 = 10, X2 = 100, X3 = 1000, X4 = 10000, X5 = 100000, X6 = 1000000, X7 = 10000000, X8 = 100000000,
                X9 = 1000000000;
  if (x < X4) {
    if (x < X2) return x < X1 ? Pow10{0, 1} : Pow10{1, X1};
    return x < X3 ? Pow10{2, X2} : Pow10{3, X3};
  }
  if (x < X6) return x < X5 ? Pow10{4, X4} : Pow10{5, X5};
  if (x < X8) return x < X7 ? Pow10{6, X6} : Pow10{7, X7};
  return x < X9 ? Pow10{8, X8} : Pow10{9, X9};
}

namespace {

[[noreturn]] VESK_COLD void fail(str what) { panicking::panic(what); }

// Moves the last digit down while that brings the digits nearer to v, then
// checks that the answer is certain despite the error of the scaled values.
VESK_INLINE Option<Digits> round_and_weed(u8* buf, usize len, i16 exp, u64 remainder, u64 threshold, u64 plus1v,
                                          u64 ten_kappa, u64 ulp) {
  if (len == 0) fail("assertion failed: !buf.is_empty()");
  u64 plus1v_down = plus1v + ulp;  // plus1 - (v - 1 ulp)
  u64 plus1v_up = plus1v - ulp;    // plus1 - (v + 1 ulp)
  u64 plus1w = remainder;
  u8& last = buf[len - 1];
  // All distances run downward from plus1, so a smaller last digit means a larger plus1w. With
  // plus1v_up 50, ten_kappa 30 and threshold 100, a plus1w of 10 moves to 40; the next step, to
  // 70, would be farther from 50, so the loop stops.
  while (plus1w < plus1v_up && threshold - plus1w >= ten_kappa &&
         (plus1w + ten_kappa < plus1v_up || plus1v_up - plus1w >= plus1w + ten_kappa - plus1v_up)) {
    last -= 1;
    plus1w += ten_kappa;
  }
  // The same test against the other end of v's error range: if one more step would be right there,
  // the two ends disagree on the nearest digits.
  if (plus1w < plus1v_down && threshold - plus1w >= ten_kappa &&
      (plus1w + ten_kappa < plus1v_down || plus1v_down - plus1w >= plus1w + ten_kappa - plus1v_down))
    return None;
  if (2 * ulp <= plus1w && plus1w <= threshold - 4 * ulp) return Some(Digits{len, exp});
  return None;
}

VESK_INLINE Option<Digits> possibly_round(u8* buf, usize buf_len, usize len, i16 exp, i16 limit, u64 remainder,
                                          u64 ten_kappa, u64 ulp) {
  if (ulp >= ten_kappa) return None;
  // Rejects an error of half a digit unit or more. Written as a subtraction so that doubling ulp
  // cannot overflow; the test above keeps it from wrapping.
  if (ten_kappa - ulp <= ulp) return None;
  // Certainly below the midpoint even with the error added: keep the digits.
  if (ten_kappa - remainder > remainder && ten_kappa - 2 * remainder >= 2 * ulp) return Some(Digits{len, exp});
  // Certainly above the midpoint even with the error taken away: round up.
  if (remainder > ulp && ten_kappa - (remainder - ulp) <= remainder - ulp) {
    u8 c = round_up(buf, len);
    if (c != 0) {
      exp += 1;
      // With len 0 and exp equal to limit on entry, the carry raises exp past limit and the result
      // becomes one digit; from a lower exp it stays empty.
      if (exp > limit && len < buf_len) {
        buf[len] = c;
        len += 1;
      }
    }
    return Some(Digits{len, exp});
  }
  return None;
}

}  // namespace

Option<Digits> format_shortest_opt(const Decoded& d, u8* buf, usize buf_len) {
  if (d.mant == 0) fail("assertion failed: d.mant > 0");
  if (d.minus == 0) fail("assertion failed: d.minus > 0");
  if (d.plus == 0) fail("assertion failed: d.plus > 0");
  if (d.mant + d.plus < d.mant) fail("assertion failed: d.mant.checked_add(d.plus).is_some()");
  if (d.mant < d.minus) fail("assertion failed: d.mant.checked_sub(d.minus).is_some()");
  if (buf_len < MAX_SIG_DIGITS) fail("assertion failed: buf.len() >= MAX_SIG_DIGITS");
  if (d.mant + d.plus >= (u64(1) << 61)) fail("assertion failed: d.mant + d.plus < (1 << 61)");

  Fp plus = Fp{d.mant + d.plus, d.exp}.normalize();
  // All three take the exponent of plus, the largest, because their f fields are later subtracted
  // from each other.
  Fp minus = Fp{d.mant - d.minus, d.exp}.normalize_to(plus.e);
  Fp v = Fp{d.mant, d.exp}.normalize_to(plus.e);

  KPow cp = cached_power(i16(ALPHA - plus.e - 64), i16(GAMMA - plus.e - 64));
  plus = plus.mul(cp.c);
  minus = minus.mul(cp.c);
  v = v.mul(cp.c);

  // The interval widened by one unit each side: anything outside it is
  // certainly outside the true interval.
  u64 plus1 = plus.f + 1;
  u64 minus1 = minus.f - 1;
  u32 e = u32(-plus.e);
  u64 mask = (u64(1) << e) - 1;
  u32 plus1int = u32(plus1 >> e);
  u64 plus1frac = plus1 & mask;

  Pow10 mp = max_pow10_no_more_than(plus1int);
  usize i = 0;
  // plus1int has mp.j + 1 digits, and subtracting cp.k takes the scaling out again: mp.j 4 and
  // cp.k 3 give exp 2.
  i16 exp = i16(int(mp.j) - cp.k + 1);
  u64 delta1 = plus1 - minus1;
  u64 delta1frac = delta1 & mask;

  u32 ten_kappa = mp.pow;
  u32 remainder = plus1int;
  for (;;) {
    u32 q = remainder / ten_kappa;
    u32 r = remainder % ten_kappa;
    buf[i++] = u8('0' + q);
    u64 plus1rem = (u64(r) << e) + plus1frac;
    // What is left of plus1 is below the interval's width, so the digits so far already lie inside
    // it. Testing after each digit stops at the shortest length.
    if (plus1rem < delta1) return round_and_weed(buf, i, exp, plus1rem, delta1, plus1 - v.f, u64(ten_kappa) << e, 1);
    // All mp.j + 1 integral digits are out. Going on would make ten_kappa zero and divide by it.
    if (i > mp.j) break;
    ten_kappa /= 10;
    remainder = r;
  }

  u64 rem = plus1frac;
  // The fraction alone is enough: the last integral digit left r at 0 and delta1 no larger than
  // plus1frac, so delta1 has no integral part.
  u64 threshold = delta1frac;
  u64 ulp = 1;
  for (;;) {
    rem *= 10;
    threshold *= 10;
    ulp *= 10;
    u64 q = rem >> e;
    u64 r = rem & mask;
    buf[i++] = u8('0' + q);
    if (r < threshold) return round_and_weed(buf, i, exp, r, threshold, (plus1 - v.f) * ulp, u64(1) << e, ulp);
    rem = r;
  }
}

Option<Digits> format_exact_opt(const Decoded& d, u8* buf, usize buf_len, i16 limit) {
  if (d.mant == 0) fail("assertion failed: d.mant > 0");
  if (d.mant >= (u64(1) << 61)) fail("assertion failed: d.mant < (1 << 61)");
  if (buf_len == 0) fail("assertion failed: !buf.is_empty()");

  Fp v = Fp{d.mant, d.exp}.normalize();
  KPow cp = cached_power(i16(ALPHA - v.e - 64), i16(GAMMA - v.e - 64));
  v = v.mul(cp.c);

  u32 e = u32(-v.e);
  u64 mask = (u64(1) << e) - 1;
  u32 vint = u32(v.f >> e);
  u64 vfrac = v.f & mask;

  u64 err = 1;
  Pow10 mp = max_pow10_no_more_than(vint);
  i16 exp = i16(int(mp.j) - cp.k + 1);

  usize len;
  if (exp <= limit) {
    // No digit survives; only the rounding of the whole value can produce
    // one. Everything is scaled down tenfold so that nothing overflows.
    return possibly_round(buf, buf_len, 0, exp, limit, v.f / 10, u64(mp.pow) << e, err << e);
  } else if (usize(int(exp) - int(limit)) < buf_len) {
    // One digit for each position from exp down to limit: exp 3 and limit -2 give 5 digits.
    len = usize(int(exp) - int(limit));
  } else {
    len = buf_len;
  }

  usize i = 0;
  u32 ten_kappa = mp.pow;
  u32 remainder = vint;
  for (;;) {
    u32 q = remainder / ten_kappa;
    u32 r = remainder % ten_kappa;
    buf[i++] = u8('0' + q);
    if (i == len) {
      u64 vrem = (u64(r) << e) + vfrac;
      return possibly_round(buf, buf_len, len, exp, limit, vrem, u64(ten_kappa) << e, err << e);
    }
    if (i > mp.j) break;
    ten_kappa /= 10;
    remainder = r;
  }

  u64 rem = vfrac;
  // The error grows tenfold with each digit, and the loop gives up once it reaches a quarter of
  // the unit 2^e. With e at 60 that allows at most 18 fractional digits.
  u64 maxerr = u64(1) << (e - 2);
  while (err < maxerr) {
    rem *= 10;
    err *= 10;
    u64 q = rem >> e;
    u64 r = rem & mask;
    buf[i++] = u8('0' + q);
    if (i == len) return possibly_round(buf, buf_len, len, exp, limit, r, u64(1) << e, err);
    rem = r;
  }
  return None;
}

Digits format_shortest(const Decoded& d, u8* buf, usize buf_len) {
  Option<Digits> r = format_shortest_opt(d, buf, buf_len);
  if (VESK_LIKELY(r.is_some())) return r.unwrap_unchecked();
  // A failed attempt may have left digits in buf; dragon writes again from buf[0].
  return dragon::format_shortest(d, buf, buf_len);
}

Digits format_exact(const Decoded& d, u8* buf, usize buf_len, i16 limit) {
  Option<Digits> r = format_exact_opt(d, buf, buf_len, limit);
  if (VESK_LIKELY(r.is_some())) return r.unwrap_unchecked();
  return dragon::format_exact(d, buf, buf_len, limit);
}

}  // namespace vesk::core::num::flt2dec::strategy::grisu
