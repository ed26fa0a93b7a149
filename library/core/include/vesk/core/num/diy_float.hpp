// A binary floating-point value with a 64-bit significand and no hidden bit,
// the working number of the fast digit generator.
#pragma once

#include "vesk/core/panicking.hpp"

namespace vesk {
using f32 = float;
using f64 = double;
}  // namespace vesk

namespace vesk::core::num::diy_float {

// The value f * 2^e.
struct Fp {
  u64 f;
  i16 e;

  // The high 64 bits of the 128-bit product, rounded to nearest.
  VESK_INLINE Fp mul(const Fp& other) const {
    constexpr u64 MASK = 0xFFFFFFFF;
    u64 a = f >> 32, b = f & MASK, c = other.f >> 32, d = other.f & MASK;
    u64 ac = a * c, bc = b * c, ad = a * d, bd = b * d;
    u64 tmp = (bd >> 32) + (ad & MASK) + (bc & MASK) + (u64(1) << 31);
    return Fp{ac + (ad >> 32) + (bc >> 32) + (tmp >> 32), i16(e + other.e + 64)};
  }

  // Shifts the significand left until its top bit is set.
  VESK_INLINE Fp normalize() const {
    u64 g = f;
    i16 x = e;
    if (g >> 32 == 0) {
      g <<= 32;
      x -= 32;
    }
    if (g >> 48 == 0) {
      g <<= 16;
      x -= 16;
    }
    if (g >> 56 == 0) {
      g <<= 8;
      x -= 8;
    }
    if (g >> 60 == 0) {
      g <<= 4;
      x -= 4;
    }
    if (g >> 62 == 0) {
      g <<= 2;
      x -= 2;
    }
    if (g >> 63 == 0) {
      g <<= 1;
      x -= 1;
    }
    return Fp{g, x};
  }

  // Shifts the significand left so that the exponent becomes e.
  VESK_INLINE Fp normalize_to(i16 to) const {
    int edelta = e - to;
    if (VESK_UNLIKELY(edelta < 0)) panicking::panic("assertion failed: edelta >= 0");
    return Fp{f << edelta, to};
  }

  friend constexpr bool operator==(const Fp& a, const Fp& b) { return a.f == b.f && a.e == b.e; }
};

}  // namespace vesk::core::num::diy_float
