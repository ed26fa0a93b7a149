// The exact digit generator on 1280-bit integers.
#include "vesk/core/num/flt2dec/strategy/dragon.hpp"

#include "vesk/core/num/flt2dec/estimator.hpp"

namespace vesk::core::num::flt2dec::strategy::dragon {

using bignum::Big32x40;
using Big = Big32x40;

namespace {
#include "generated/pow10_digits.inc"

constexpr u32 POW10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
constexpr u32 TWOPOW10[10] = {2, 20, 200, 2000, 20000, 200000, 2000000, 20000000, 200000000, 2000000000};

// x / (2 * 10^n), truncated.
Big& div_2pow10(Big& x, usize n) {
  constexpr usize LARGEST = 9;
  while (n > LARGEST) {
    x.div_rem_small(POW10[LARGEST]);
    n -= LARGEST;
  }
  x.div_rem_small(TWOPOW10[n]);
  return x;
}

// The digit floor(x / scale) (at most 9), leaving the remainder in x.
VESK_INLINE u8 div_rem_upto_16(Big& x, const Big& scale, const Big& scale2, const Big& scale4, const Big& scale8) {
  u8 d = 0;
  if (x >= scale8) {
    x.sub(scale8);
    d += 8;
  }
  if (x >= scale4) {
    x.sub(scale4);
    d += 4;
  }
  if (x >= scale2) {
    x.sub(scale2);
    d += 2;
  }
  if (x >= scale) {
    x.sub(scale);
    d += 1;
  }
  return d;
}

Big sum(const Big& a, const Big& b) {
  Big s = a;
  s.add(b);
  return s;
}

[[noreturn]] VESK_COLD void fail(str what) { panicking::panic(what); }

}  // namespace

Big& mul_pow10(Big& x, usize n) {
  if (n & 7) x.mul_small(POW10[n & 7]);
  if (n & 8) x.mul_small(POW10[8]);
  if (n & 16) x.mul_digits(POW10TO16, sizeof POW10TO16 / 4);
  if (n & 32) x.mul_digits(POW10TO32, sizeof POW10TO32 / 4);
  if (n & 64) x.mul_digits(POW10TO64, sizeof POW10TO64 / 4);
  if (n & 128) x.mul_digits(POW10TO128, sizeof POW10TO128 / 4);
  if (n & 256) x.mul_digits(POW10TO256, sizeof POW10TO256 / 4);
  return x;
}

Digits format_shortest(const Decoded& d, u8* buf, usize buf_len) {
  if (d.mant == 0) fail("assertion failed: d.mant > 0");
  if (d.minus == 0) fail("assertion failed: d.minus > 0");
  if (d.plus == 0) fail("assertion failed: d.plus > 0");
  if (d.mant + d.plus < d.mant) fail("assertion failed: d.mant.checked_add(d.plus).is_some()");
  if (d.mant < d.minus) fail("assertion failed: d.mant.checked_sub(d.minus).is_some()");
  if (buf_len < MAX_SIG_DIGITS) fail("assertion failed: buf.len() >= MAX_SIG_DIGITS");

  // a < b, or a <= b when the boundaries belong to the value.
  bool inclusive = d.inclusive;
  auto below = [inclusive](const Big& a, const Big& b) { return inclusive ? a <= b : a < b; };

  int k = estimator::estimate_scaling_factor(d.mant + d.plus, d.exp);
  Big mant = Big::from_u64(d.mant);
  Big minus = Big::from_u64(d.minus);
  Big plus = Big::from_u64(d.plus);
  Big scale = Big::from_small(1);
  if (d.exp < 0) {
    scale.mul_pow2(usize(-d.exp));
  } else {
    mant.mul_pow2(usize(d.exp));
    minus.mul_pow2(usize(d.exp));
    plus.mul_pow2(usize(d.exp));
  }
  if (k >= 0) {
    mul_pow10(scale, usize(k));
  } else {
    mul_pow10(mant, usize(-k));
    mul_pow10(minus, usize(-k));
    mul_pow10(plus, usize(-k));
  }

  // The estimate may be one too small.
  if (below(scale, sum(mant, plus))) {
    k += 1;
  } else {
    mant.mul_small(10);
    minus.mul_small(10);
    plus.mul_small(10);
  }

  Big scale2 = scale;
  scale2.mul_pow2(1);
  Big scale4 = scale;
  scale4.mul_pow2(2);
  Big scale8 = scale;
  scale8.mul_pow2(3);

  bool down, up;
  usize i = 0;
  for (;;) {
    u8 digit = div_rem_upto_16(mant, scale, scale2, scale4, scale8);
    buf[i++] = u8('0' + digit);
    down = below(mant, minus);
    up = below(scale, sum(mant, plus));
    if (down || up) break;
    mant.mul_small(10);
    minus.mul_small(10);
    plus.mul_small(10);
  }

  // Both candidates are in the interval: take the nearer, the larger on a tie.
  if (up && (!down || *&mant.mul_pow2(1) >= scale)) {
    u8 c = round_up(buf, i);
    if (c != 0) {
      buf[i++] = c;
      k += 1;
    }
  }
  return Digits{i, i16(k)};
}

Digits format_exact(const Decoded& d, u8* buf, usize buf_len, i16 limit) {
  if (d.mant == 0) fail("assertion failed: d.mant > 0");
  if (d.minus == 0) fail("assertion failed: d.minus > 0");
  if (d.plus == 0) fail("assertion failed: d.plus > 0");
  if (d.mant + d.plus < d.mant) fail("assertion failed: d.mant.checked_add(d.plus).is_some()");
  if (d.mant < d.minus) fail("assertion failed: d.mant.checked_sub(d.minus).is_some()");

  int k = estimator::estimate_scaling_factor(d.mant, d.exp);
  Big mant = Big::from_u64(d.mant);
  Big scale = Big::from_small(1);
  if (d.exp < 0)
    scale.mul_pow2(usize(-d.exp));
  else
    mant.mul_pow2(usize(d.exp));
  if (k >= 0)
    mul_pow10(scale, usize(k));
  else
    mul_pow10(mant, usize(-k));

  // The estimate may be one too small: test mant + scale / (2 * 10^N) >= scale,
  // that is whether the value rounded at the last digit reaches the next power.
  {
    Big t = scale;
    div_2pow10(t, buf_len);
    t.add(mant);
    if (t >= scale)
      k += 1;
    else
      mant.mul_small(10);
  }

  // With a position limit, generate only the digits before it, so that the
  // value is rounded once.
  usize len = k < limit ? 0 : usize(k - limit) < buf_len ? usize(k - limit) : buf_len;

  if (len > 0) {
    Big scale2 = scale;
    scale2.mul_pow2(1);
    Big scale4 = scale;
    scale4.mul_pow2(2);
    Big scale8 = scale;
    scale8.mul_pow2(3);
    for (usize i = 0; i < len; ++i) {
      if (mant.is_zero()) {
        // The rest is exactly zero: no rounding.
        for (usize j = i; j < len; ++j) buf[j] = '0';
        return Digits{len, i16(k)};
      }
      u8 digit = div_rem_upto_16(mant, scale, scale2, scale4, scale8);
      buf[i] = u8('0' + digit);
      mant.mul_small(10);
    }
  }

  // Round half to even on what is left (mant / scale is ten times it).
  scale.mul_small(5);
  int order = Big::cmp(mant, scale);
  if (order > 0 || (order == 0 && len > 0 && (buf[len - 1] & 1) == 1)) {
    u8 c = round_up(buf, len);
    if (c != 0) {
      k += 1;
      if (k > limit && len < buf_len) {
        buf[len] = c;
        len += 1;
      }
    }
  }
  return Digits{len, i16(k)};
}

}  // namespace vesk::core::num::flt2dec::strategy::dragon
