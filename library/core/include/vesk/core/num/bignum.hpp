// Fixed-capacity unsigned big integers for the exact digit generator: digits
// least significant first, with a count of digits in use. Running out of
// digits is a broken invariant and panics.
#pragma once

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/panicking.hpp"

namespace vesk::core::num::bignum {

namespace detail {
// The type that holds a sum or product of two digits. There is no general definition, so a digit
// type other than these three fails to compile.
template <class D>
struct Wide;
template <>
struct Wide<u8> {
  using type = u16;
};
template <>
struct Wide<u16> {
  using type = u32;
};
template <>
struct Wide<u32> {
  using type = u64;
};
}  // namespace detail

// Digits at and above size must be zero, because add, sub and cmp read a shorter operand past its
// own size. Size may count leading zero digits, which sub and div_rem_small leave behind, so it is
// an upper bound on the length and not the exact length.
template <class D, usize N>
class BigN {
  using W = typename detail::Wide<D>::type;
  static constexpr u32 BITS = sizeof(D) * 8;

  [[noreturn]] VESK_COLD static void overflow() {
    if constexpr (N == 40)
      panicking::panic("assertion failed: digits < 40");
    else
      panicking::panic("assertion failed: digits < 3");
  }
  // (carry, digit) of a + b + carry.
  static VESK_INLINE D full_add(D a, D b, bool& carry) {
    // With 8-bit digits, 200 + 100 + 1 = 301 gives digit 45 and carry true.
    W s = W(a) + W(b) + W(carry);
    carry = (s >> BITS) != 0;
    return D(s);
  }
  // Returns the low digit of a * b + c + carry and leaves the high digit in carry. The sum cannot
  // overflow W: for 8-bit digits the extreme is 255 * 255 + 255 + 255 = 65535.
  static VESK_INLINE D full_mul_add(D a, D b, D c, D& carry) {
    W v = W(a) * W(b) + W(c) + W(carry);
    carry = D(v >> BITS);
    return D(v);
  }

 public:
  using Digit = D;
  static constexpr usize CAPACITY = N;

  usize size;
  D base[N];

  constexpr BigN() : size(1), base{} {}

  static constexpr BigN from_small(D v) {
    BigN b;
    b.base[0] = v;
    b.size = 1;
    return b;
  }
  // Splits v from its low end, so 0x1234 in 8-bit digits becomes {0x34, 0x12}. Zero ends with size
  // 0, unlike the default constructor's size 1; both compare equal.
  static constexpr BigN from_u64(u64 v) {
    BigN b;
    usize sz = 0;
    while (v > 0) {
      if (sz >= N) overflow();
      b.base[sz] = D(v);
      if constexpr (BITS < 64)
        v >>= BITS;
      else
        v = 0;
      sz += 1;
    }
    b.size = sz;
    return b;
  }

  // The digits in use, least significant first.
  const D* digits() const { return base; }
  usize digits_len() const { return size; }

  // Bit 0 is the least significant. The index is not checked against the capacity, so i must be
  // below N * BITS.
  bool get_bit(usize i) const { return (base[i / BITS] >> (i % BITS)) & 1; }
  bool is_zero() const {
    for (usize i = 0; i < size; ++i)
      if (base[i] != 0) return false;
    return true;
  }
  // The number of bits needed to write the value (0 for zero).
  usize bit_length() const {
    usize i = size;
    while (i > 0 && base[i - 1] == 0) --i;
    if (i == 0) return 0;
    D top = base[i - 1];
    usize b = 0;
    while (top != 0) {
      top >>= 1;
      ++b;
    }
    // For 8-bit digits {0, 1}, the value 256, i is 2 and b is 1, giving 8 + 1 = 9.
    return (i - 1) * BITS + b;
  }

  BigN& add(const BigN& other) {
    usize sz = size > other.size ? size : other.size;
    bool carry = false;
    for (usize i = 0; i < sz; ++i) base[i] = full_add(base[i], other.base[i], carry);
    if (carry) {
      if (sz >= N) overflow();
      base[sz] = 1;
      sz += 1;
    }
    size = sz;
    return *this;
  }
  BigN& add_small(D other) {
    bool carry = false;
    base[0] = full_add(base[0], other, carry);
    usize i = 1;
    // The carry may run past size: {255, 255} plus 1 becomes {0, 0, 1}, and i ends at 3, the new
    // size.
    while (carry) {
      if (i >= N) overflow();
      base[i] = full_add(base[i], 0, carry);
      i += 1;
    }
    if (i > size) size = i;
    return *this;
  }
  // Subtracts other, which must not exceed the value.
  BigN& sub(const BigN& other) {
    usize sz = size > other.size ? size : other.size;
    // Subtraction adds the complement of other plus one, and this initial true is that one. In
    // 8-bit digits 5 - 3 is 5 + 252 + 1 = 258: digit 2 with a carry, meaning no borrow. A missing
    // final carry means other was larger.
    bool noborrow = true;
    for (usize i = 0; i < sz; ++i) base[i] = full_add(base[i], D(~other.base[i]), noborrow);
    if (!noborrow) panicking::panic("assertion failed: noborrow");
    size = sz;
    return *this;
  }
  BigN& mul_small(D other) {
    D carry = 0;
    for (usize i = 0; i < size; ++i) base[i] = full_mul_add(base[i], other, 0, carry);
    if (carry > 0) {
      if (size >= N) overflow();
      base[size] = carry;
      size += 1;
    }
    return *this;
  }
  // Multiplies by 2^bits.
  BigN& mul_pow2(usize bits) {
    if (size == 0) return *this;  // zero stays zero
    usize digits = bits / BITS;
    u32 b = u32(bits % BITS);
    // The check counts digits by size, so leading zeros take up capacity too.
    if (digits >= N || size + digits > N) overflow();
    // Whole digits first.
    for (usize i = size; i-- > 0;) base[i + digits] = base[i];
    // The low digits are cleared only after the copy, which still reads them.
    for (usize i = 0; i < digits; ++i) base[i] = 0;
    usize sz = size + digits;
    // With b at 0 the shifts by BITS - b would span a whole digit, which is undefined for 32-bit
    // digits.
    if (b > 0) {
      usize last = sz;
      D overflow_bits = D(base[last - 1] >> (BITS - b));
      if (overflow_bits > 0) {
        if (last >= N) overflow();
        base[last] = overflow_bits;
        sz += 1;
      }
      // Runs from the top down so that base[i - 1] still holds its unshifted bits.
      for (usize i = last - 1; i > digits; --i) base[i] = D((base[i] << b) | (base[i - 1] >> (BITS - b)));
      base[digits] = D(base[digits] << b);
    }
    size = sz;
    return *this;
  }
  // Multiplies by 5^e.
  BigN& mul_pow5(usize e) {
    // The largest power of five that fits one digit.
    constexpr u32 SMALL_E = BITS == 8 ? 3 : BITS == 16 ? 6 : 13;
    constexpr D SMALL_POW5 = BITS == 8 ? 125 : BITS == 16 ? 15625 : 1220703125;
    while (e >= SMALL_E) {
      mul_small(SMALL_POW5);
      e -= SMALL_E;
    }
    // Fewer than SMALL_E factors remain, so rest fits one digit. With 8-bit digits, e = 7
    // multiplies by 125 twice and then by 5.
    D rest = 1;
    for (usize i = 0; i < e; ++i) rest = D(rest * 5);
    return mul_small(rest);
  }
  // Multiplies by the number whose digits (least significant first) are given.
  BigN& mul_digits(const D* other, usize other_len) {
    // The product is built apart from base, so other may point at this number's own digits.
    D ret[N] = {};
    auto mul_inner = [](D* out, const D* aa, usize alen, const D* bb, usize blen) -> usize {
      usize retsz = 0;
      for (usize i = 0; i < alen; ++i) {
        D a = aa[i];
        if (a == 0) continue;
        usize sz = blen;
        D carry = 0;
        for (usize j = 0; j < blen; ++j) {
          if (i + j >= N) overflow();
          out[i + j] = full_mul_add(a, bb[j], out[i + j], carry);
        }
        if (carry > 0) {
          if (i + sz >= N) overflow();
          // Plain assignment is enough: earlier rows reach at most index i + blen - 1, so this
          // slot is still zero.
          out[i + sz] = carry;
          sz += 1;
        }
        if (retsz < i + sz) retsz = i + sz;
      }
      return retsz;
    };
    // The shorter operand drives the outer loop, giving fewer rows.
    usize retsz =
        size < other_len ? mul_inner(ret, base, size, other, other_len) : mul_inner(ret, other, other_len, base, size);
    for (usize i = 0; i < N; ++i) base[i] = ret[i];
    size = retsz;
    return *this;
  }
  // Divides by a one-digit divisor, returning the remainder.
  D div_rem_small(D other) {
    if (other == 0) panicking::panic("assertion failed: other > 0");
    // Long division from the top digit. Since borrow is below other, each quotient fits one digit:
    // 256 / 3 in 8-bit digits gives 0 remainder 1, then 256 / 3 = 85 remainder 1.
    W borrow = 0;
    for (usize i = size; i-- > 0;) {
      W v = (borrow << BITS) | W(base[i]);
      base[i] = D(v / other);
      borrow = v % other;
    }
    return D(borrow);
  }
  // q, r = self / d, self % d.
  void div_rem(const BigN& d, BigN& q, BigN& r) const {
    if (d.is_zero()) panicking::panic("assertion failed: !d.is_zero()");
    // Both outputs are cleared before this number is read, so q and r must be distinct objects
    // from it, from d and from each other.
    for (usize i = 0; i < N; ++i) {
      q.base[i] = 0;
      r.base[i] = 0;
    }
    r.size = d.size;
    q.size = 1;
    bool q_is_zero = true;
    usize end = bit_length();
    for (usize i = end; i-- > 0;) {
      // Binary long division: r is below d here, so after doubling and taking in a bit it is below
      // 2d and one subtraction suffices. For 7 / 2, r goes 1, 3 to 1, 3 to 1, leaving q = 3 and r
      // = 1.
      r.mul_pow2(1);
      r.base[0] = D(r.base[0] | D(get_bit(i)));
      if (r >= d) {
        r.sub(d);
        usize digit = i / BITS;
        q.base[digit] = D(q.base[digit] | D(D(1) << (i % BITS)));
        // Bits arrive from the top, so the first one set fixes the size of q.
        if (q_is_zero) {
          q.size = digit + 1;
          q_is_zero = false;
        }
      }
    }
  }

  // Compares over the larger size, so leading zeros do not affect the result.
  static int cmp(const BigN& a, const BigN& b) {
    usize sz = a.size > b.size ? a.size : b.size;
    for (usize i = sz; i-- > 0;) {
      if (a.base[i] != b.base[i]) return a.base[i] < b.base[i] ? -1 : 1;
    }
    return 0;
  }
  friend bool operator==(const BigN& a, const BigN& b) { return cmp(a, b) == 0; }
  friend bool operator<(const BigN& a, const BigN& b) { return cmp(a, b) < 0; }
  friend bool operator<=(const BigN& a, const BigN& b) { return cmp(a, b) <= 0; }
  friend bool operator>(const BigN& a, const BigN& b) { return cmp(a, b) > 0; }
  friend bool operator>=(const BigN& a, const BigN& b) { return cmp(a, b) >= 0; }

  // "0x" and the top digit, then "_" and every lower digit in full width.
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const {
    // Size 0 still prints one digit, as 0x0.
    usize sz = size < 1 ? 1 : size;
    constexpr usize W_HEX = BITS / 4;
    u8 buf[2 + N * (W_HEX + 1)];
    usize n = 0;
    buf[n++] = '0';
    buf[n++] = 'x';
    auto hex = [](u32 d) -> u8 { return u8(d < 10 ? '0' + d : 'a' + d - 10); };
    {
      D top = base[sz - 1];
      // Hex digits come out lowest first, so they are collected here and copied in reverse.
      u8 tmp[W_HEX];
      usize k = 0;
      do {
        tmp[k++] = hex(u32(top & 15));
        top = D(top >> 4);
      } while (top != 0);
      while (k > 0) buf[n++] = tmp[--k];
    }
    for (usize i = sz - 1; i-- > 0;) {
      buf[n++] = '_';
      for (usize s = W_HEX; s-- > 0;) buf[n++] = hex(u32((base[i] >> (4 * s)) & 15));
    }
    return f.write_str(str::from_utf8_unchecked(buf, n));
  }
};

// At most 40 digits of 32 bits: enough for every float's exact digits.
using Big32x40 = BigN<u32, 40>;
// Three 8-bit digits, small enough to reach every edge in self-tests.
using Big8x3 = BigN<u8, 3>;

}  // namespace vesk::core::num::bignum
