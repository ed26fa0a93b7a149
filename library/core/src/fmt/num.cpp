// Integer text forms: decimal through the two-digit table, 128-bit decimal
// through the 10^19 split, the radix forms, the exponent forms and Debug.
#include "vesk/core/fmt/decimal.hpp"
#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/fmt/radix.hpp"
#include "vesk/core/panicking.hpp"

namespace vesk::core::fmt {
namespace {

// The unsigned type of the same width (std::make_unsigned has no 128-bit
// case in strict mode).
template <class T>
struct Unsigned {
  using type = ::std::make_unsigned_t<T>;
};
template <>
struct Unsigned<i128> {
  using type = u128;
};
template <>
struct Unsigned<u128> {
  using type = u128;
};
template <class T>
using unsigned_t = typename Unsigned<T>::type;

template <class T>
constexpr bool is_signed_v = T(-1) < T(0);

using decimal::PAIRS;  // "00" "01" ... "99"

VESK_INLINE void put_pair(u8* at, usize v) { __builtin_memcpy(at, PAIRS.d + 2 * v, 2); }

VESK_INLINE void put_four(u8* at, u32 v) {
  put_pair(at, v / 100);
  put_pair(at + 2, v % 100);
}

// Writes the decimal digits of n ending at buf + end (which needs four free
// bytes below the digits); returns the start. Four digits per division by
// 10000, eight at a time while the value is large so that the two halves
// do not wait on each other.
VESK_INLINE usize decimal_u64(u64 n, u8* buf, usize end) {
  usize pos = end;
  while (n >= 100000000) {
    u32 low = u32(n % 100000000);
    n /= 100000000;
    pos -= 8;
    put_four(buf + pos, low / 10000);
    put_four(buf + pos + 4, low % 10000);
  }
  u32 m = u32(n);
  if (m >= 10000) {
    pos -= 4;
    put_four(buf + pos, m % 10000);
    m /= 10000;
  }
  // The last one to four digits: all four are written and the leading zeros
  // left out, which spares two unpredictable branches.
  put_four(buf + pos - 4, m);
  return pos - 1 - usize(m >= 10) - usize(m >= 100) - usize(m >= 1000);
}

// Writes exactly `count` digits of n (count even) ending at buf + end.
VESK_INLINE void fixed_digits(u64 n, usize count, u8* buf, usize end) {
  for (usize i = 0; i < count; i += 2) {
    end -= 2;
    put_pair(buf + end, usize(n % 100));
    n /= 100;
  }
}

// The digit routine of the 128-bit form for a value below 10^19; needs 20
// free positions before `end`.
usize decimal_u64_split(u64 n, u8* buf, usize end) {
  usize pos = end;
  if (n >= 10000000000000000ull) {
    fixed_digits(n % 10000000000000000ull, 16, buf, pos);
    n /= 10000000000000000ull;
    pos -= 16;
  }
  if (n >= 100000000) {
    fixed_digits(n % 100000000, 8, buf, pos);
    n /= 100000000;
    pos -= 8;
  }
  if (n >= 10000) {
    fixed_digits(n % 10000, 4, buf, pos);
    n /= 10000;
    pos -= 4;
  }
  return decimal_u64(n, buf, pos);
}

constexpr u64 TEN19 = 10000000000000000000ull;

// n / 10^19 and n % 10^19 without a general 128-bit division.
VESK_INLINE u128 div_1e19(u128 n, u64* rem) {
  u128 q;
  if (n < (u128(1) << 83)) {
    q = u64(u64(n >> 19) / 19073486328125ull);
  } else {
    // High 128 bits of the 256-bit product with the reciprocal, shifted by 62.
    const u128 m = (u128(0x760F253EDB4AB0D2ull) << 64) | 0x9598F4F1E8361973ull;
    u128 n_lo = u64(n), n_hi = n >> 64, m_lo = u64(m), m_hi = m >> 64;
    u128 ll = n_lo * m_lo, lh = n_lo * m_hi, hl = n_hi * m_lo, hh = n_hi * m_hi;
    u128 mid = (ll >> 64) + u64(lh) + u64(hl);
    u128 high = hh + (lh >> 64) + (hl >> 64) + (mid >> 64);
    q = high >> 62;
  }
  *rem = u64(n - q * TEN19);
  return q;
}

Result fmt_u128(u128 n, bool is_nonnegative, Formatter& f) {
  u8 buf[39];
  u64 r;
  u128 q = div_1e19(n, &r);
  usize pos = decimal_u64_split(r, buf, sizeof buf);
  if (q != 0) {
    const usize fill_to = sizeof buf - 19;  // position 20
    while (pos > fill_to) buf[--pos] = '0';
    u64 r2;
    u128 q2 = div_1e19(q, &r2);
    pos = decimal_u64_split(r2, buf, pos);
    if (q2 != 0) {
      while (pos > 1) buf[--pos] = '0';
      buf[0] = u8('0' + u64(q2));
      pos = 0;
    }
  }
  return f.pad_integral(is_nonnegative, "", str::from_utf8_unchecked(buf + pos, sizeof buf - pos));
}

VESK_INLINE Result fmt_u64(u64 n, bool is_nonnegative, Formatter& f) {
  u8 buf[40];
  usize pos = decimal_u64(n, buf, sizeof buf);
  // Without a width there is no padding: the sign goes in front of the
  // digits and everything is written at once.
  if (VESK_LIKELY(f.width().is_none())) {
    if (!is_nonnegative)
      buf[--pos] = '-';
    else if (f.sign_plus())
      buf[--pos] = '+';
    return f.write_str(str::from_utf8_unchecked(buf + pos, sizeof buf - pos));
  }
  return f.pad_integral(is_nonnegative, "", str::from_utf8_unchecked(buf + pos, sizeof buf - pos));
}

template <class T>
VESK_INLINE Result display_int(T v, Formatter& f) {
  using U = unsigned_t<T>;
  bool nonneg = true;
  U mag = U(v);
  if constexpr (is_signed_v<T>) {
    nonneg = v >= 0;
    if (!nonneg) mag = U(U(0) - U(v));
  }
  if constexpr (sizeof(T) == 16)
    return fmt_u128(mag, nonneg, f);
  else
    return fmt_u64(u64(mag), nonneg, f);
}

// Radix forms: the two's-complement bit pattern. Up to 64 bits eight digits
// at a time (radix.hpp); 128-bit values a digit at a time from the least
// significant end into a 128-byte buffer.
template <unsigned Base, bool Upper, class U>
Result fmt_radix(U x, Formatter& f) {
  str prefix = Base == 2 ? str("0b") : Base == 8 ? str("0o") : str("0x");
  if constexpr (sizeof(U) <= 8) {
    u8 buf[2 + radix::ROOM<Base>];
    const usize n = radix::write<Base>(u64(x), buf + 2, Upper);
    // Without a width and a sign, the prefix and the digits are one write.
    if (VESK_LIKELY(f.width().is_none() && !f.sign_plus())) {
      if (!f.alternate()) return f.write_str(str::from_utf8_unchecked(buf + 2, n));
      __builtin_memcpy(buf, prefix.as_ptr(), 2);
      return f.write_str(str::from_utf8_unchecked(buf, n + 2));
    }
    return f.pad_integral(true, prefix, str::from_utf8_unchecked(buf + 2, n));
  } else {
    u8 buf[128];
    usize pos = sizeof buf;
    do {
      const u8 d = u8(x % Base);
      buf[--pos] = d < 10 ? u8('0' + d) : u8((Upper ? 'A' : 'a') + d - 10);
      x /= Base;
    } while (x != 0);
    return f.pad_integral(true, prefix, str::from_utf8_unchecked(buf + pos, sizeof buf - pos));
  }
}

// The exponent forms, on 64- or 128-bit magnitudes.
template <class U>
Result fmt_exp(U n, bool is_nonnegative, bool upper, Formatter& f) {
  usize exponent = 0;
  while (n >= 10 && n % 10 == 0) {
    n /= 10;
    ++exponent;
  }
  usize added = 0;
  if (f.precision().is_some()) {
    usize p = f.precision().unwrap_unchecked();
    usize d = 0;
    for (U t = n; t >= 10; t /= 10) ++d;
    usize removed = 0;
    if (p > d) added = p - d;
    if (d > p) removed = d - p;
    if (removed > 0) {
      for (usize i = 1; i < removed; ++i) {
        n /= 10;
        ++exponent;
      }
      unsigned rem = unsigned(n % 10);
      n /= 10;
      ++exponent;
      if (rem >= 5) {
        ++n;
        // 9.99 rounding up to 10.0 keeps one digit too many.
        usize digits = 1;
        for (U t = n; t >= 10; t /= 10) ++digits;
        if (digits > p + 1) {
          n /= 10;
          ++exponent;
        }
      }
    }
  }
  usize mark = exponent;
  u8 buf[40];
  usize pos = sizeof buf;
  while (n >= 100) {
    pos -= 2;
    put_pair(buf + pos, usize(n % 100));
    n /= 100;
    exponent += 2;
  }
  if (n >= 10) {
    buf[--pos] = u8('0' + unsigned(n % 10));
    n /= 10;
    ++exponent;
  }
  if (exponent != mark || added > 0) buf[--pos] = '.';
  buf[--pos] = u8('0' + unsigned(n));
  u8 exp_buf[3];
  usize exp_len;
  exp_buf[0] = upper ? 'E' : 'e';
  if (exponent < 10) {
    exp_buf[1] = u8('0' + exponent);
    exp_len = 2;
  } else {
    put_pair(exp_buf + 1, exponent);
    exp_len = 3;
  }
  using num::fmt::Part;
  const Part parts[] = {Part::copy(buf + pos, sizeof buf - pos), Part::zero(added), Part::copy(exp_buf, exp_len)};
  str sign = !is_nonnegative ? str("-") : f.sign_plus() ? str("+") : str("");
  return f.pad_formatted_parts(num::fmt::Formatted{sign, parts});
}

template <class T>
Result exp_int(T v, bool upper, Formatter& f) {
  using U = unsigned_t<T>;
  bool nonneg = true;
  U mag = U(v);
  if constexpr (is_signed_v<T>) {
    nonneg = v >= 0;
    if (!nonneg) mag = U(U(0) - U(v));
  }
  if constexpr (sizeof(T) == 16)
    return fmt_exp<u128>(mag, nonneg, upper, f);
  else
    return fmt_exp<u64>(u64(mag), nonneg, upper, f);
}

template <class T>
Result debug_int(T v, Formatter& f) {
  using U = unsigned_t<T>;
  if (f.debug_lower_hex()) return fmt_radix<16, false>(U(v), f);
  if (f.debug_upper_hex()) return fmt_radix<16, true>(U(v), f);
  return display_int(v, f);
}

}  // namespace

u8 radix_digit(u8 base, bool upper, u8 x) {
  if (VESK_UNLIKELY(x >= base)) {
    u8 top = u8(base - 1);
    const str pieces[] = {"number not in the range 0..=", ": "};
    const ArgumentV1 args[] = {argument<Display>(top), argument<Display>(x)};
    panicking::panic_fmt(Arguments::new_v1(pieces, args));
  }
  if (x < 10) return u8('0' + x);
  return u8((upper ? 'A' : 'a') + x - 10);
}

#define VESK_INT_FORMS(T)                                                                                 \
  Result Display<T>::fmt(const T& v, Formatter& f) { return display_int(v, f); }                          \
  Result Debug<T>::fmt(const T& v, Formatter& f) { return debug_int(v, f); }                              \
  Result Binary<T>::fmt(const T& v, Formatter& f) { return fmt_radix<2, false>(unsigned_t<T>(v), f); }    \
  Result Octal<T>::fmt(const T& v, Formatter& f) { return fmt_radix<8, false>(unsigned_t<T>(v), f); }     \
  Result LowerHex<T>::fmt(const T& v, Formatter& f) { return fmt_radix<16, false>(unsigned_t<T>(v), f); } \
  Result UpperHex<T>::fmt(const T& v, Formatter& f) { return fmt_radix<16, true>(unsigned_t<T>(v), f); }  \
  Result LowerExp<T>::fmt(const T& v, Formatter& f) { return exp_int(v, false, f); }                      \
  Result UpperExp<T>::fmt(const T& v, Formatter& f) { return exp_int(v, true, f); }
VESK_INT_FORMS(signed char)
VESK_INT_FORMS(short)
VESK_INT_FORMS(int)
VESK_INT_FORMS(long)
VESK_INT_FORMS(long long)
VESK_INT_FORMS(unsigned char)
VESK_INT_FORMS(unsigned short)
VESK_INT_FORMS(unsigned int)
VESK_INT_FORMS(unsigned long)
VESK_INT_FORMS(unsigned long long)
VESK_INT_FORMS(i128)
VESK_INT_FORMS(u128)
#undef VESK_INT_FORMS

}  // namespace vesk::core::fmt
