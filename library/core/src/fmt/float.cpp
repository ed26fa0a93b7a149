// Float text forms: the front-ends that choose shortest or exact digits and
// the decimal or exponent layout, then pad the parts as one number.
#include "vesk/core/fmt/float.hpp"

#include "vesk/core/fmt/decimal.hpp"

#include "vesk/core/num/flt2dec/mod.hpp"
#include "vesk/core/num/flt2dec/strategy/schubfach.hpp"
#include "vesk/core/slice/copy.hpp"

namespace vesk::core::fmt {

namespace flt2dec = num::flt2dec;
using flt2dec::Sign;

namespace {

VESK_INLINE Sign sign_of(const Formatter& f) noexcept { return f.sign_plus() ? Sign::MinusPlus : Sign::Minus; }


// Copies the parts into out when they fit, with short inline copies;
// returns the length, or 0 when they do not fit.
VESK_INLINE usize render(const num::fmt::Formatted& text, u8* out, usize cap) noexcept {
  using num::fmt::Part;
  usize n = 0;
  for (usize i = 0; i < text.sign.len(); ++i) out[n++] = text.sign.as_ptr()[i];
  for (const Part& p : text.parts) {
    switch (p.kind) {
      case Part::Kind::Copy:
        if (p.bytes_len > cap - n) return 0;
        core::slice::copy::copy_bytes(out + n, p.bytes, p.bytes_len);
        n += p.bytes_len;
        break;
      case Part::Kind::Zero:
        if (p.zeros > cap - n) return 0;
        __builtin_memset(out + n, '0', p.zeros);
        n += p.zeros;
        break;
      case Part::Kind::Num: {
        if (cap - n < 5) return 0;
        u32 v = p.num;
        usize len = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5;
        for (usize i = len; i-- > 0; v /= 10) out[n + i] = u8('0' + v % 10);
        n += len;
        break;
      }
    }
  }
  return n;
}

// Without a width, the text goes to the sink in one write.
VESK_INLINE Result emit(Formatter& f, const num::fmt::Formatted& text) {
  if (f.width().is_none()) {
    u8 out[256];
    usize n = render(text, out, sizeof out - 8);
    if (n != 0) return f.write_str(str::from_utf8_unchecked(out, n));
  }
  return f.pad_formatted_parts(text);
}

// The exact decimal text with `precision` digits after the point, from the
// binary value with integer arithmetic where that is short: v = m * 2^e, so
// v * 10^p = m * 10^p / 2^-e, which for p <= 19 and -e <= 116 is a 128-bit
// product shifted right, rounded half to even on the exact remainder. Returns
// the length written at out (at most 48 bytes), or 0 for everything else
// (zero, NaN, infinities, huge or tiny values, results that round to zero,
// more digits), which the digit generators handle.
template <class F>
VESK_INLINE usize fixed_layout(F v, usize precision, Sign sign, u8* out) noexcept {
  constexpr bool wide = sizeof(F) == 8;
  constexpr int MANT = wide ? 52 : 23, BIAS = wide ? 1075 : 150;
  const u64 bits = wide ? u64(__builtin_bit_cast(u64, f64(v))) : u64(__builtin_bit_cast(u32, f32(v)));
  const u32 biased = u32(bits >> MANT) & (wide ? 0x7FF : 0xFF);
  const u64 frac = bits & ((u64(1) << MANT) - 1);
  if (biased == (wide ? 0x7FFu : 0xFFu) || (biased == 0 && frac == 0) || precision > 19) return 0;
  const u64 m = biased == 0 ? frac : frac | u64(1) << MANT;
  const int e = biased == 0 ? 1 - BIAS : int(biased) - BIAS;
  u64 q;
  if (e >= 0) {
    // An integer: the fraction is all zeros.
    if (e > 63 - MANT - 1) return 0;
    q = m << e;
    if (precision > 0 && q > (~u64(0)) / decimal::POW10_U64[precision]) return 0;
    q *= decimal::POW10_U64[precision];
  } else {
    const int k = -e;
    if (k > 116) return 0;
    const u128 n = u128(m) * decimal::POW10_U64[precision];
    const u128 whole = n >> k;
    const u128 rest = n & ((u128(1) << k) - 1), half = u128(1) << (k - 1);
    if (whole >> 64 != 0) return 0;
    q = u64(whole);
    if (rest > half || (rest == half && (q & 1))) ++q;
    if (q == 0) return 0;
  }
  u8 digits[24];
  const usize len = decimal::len(q);
  decimal::write(q, digits + sizeof digits);
  const u8* d = digits + sizeof digits - len;
  usize n = 0;
  if ((bits >> (wide ? 63 : 31)) != 0)
    out[n++] = '-';
  else if (sign == Sign::MinusPlus)
    out[n++] = '+';
  if (len > precision) {
    core::slice::copy::move_bytes(out + n, d, len - precision);
    n += len - precision;
  } else {
    out[n++] = '0';
  }
  if (precision > 0) {
    out[n++] = '.';
    if (len < precision) {
      __builtin_memset(out + n, '0', precision - len);
      n += precision - len;
      core::slice::copy::move_bytes(out + n, d, len);
      n += len;
    } else {
      core::slice::copy::move_bytes(out + n, d + len - precision, precision);
      n += precision;
    }
  }
  return n;
}

template <class F>
Result decimal_exact(Formatter& f, F v, Sign sign, usize precision) {
  if (f.width().is_none()) {
    u8 text[FIXED_ROOM];
    const usize n = fixed_layout(v, precision, sign, text);
    if (n != 0) return f.write_str(str::from_utf8_unchecked(text, n));
  }
  u8 buf[flt2dec::MAX_EXACT_DIGITS];
  num::fmt::Part parts[4];
  return emit(f, flt2dec::exact_decimal_parts(v, sign, precision, buf, sizeof buf, parts, 4));
}

// Eight digits of v < 10^8 as eight ASCII bytes in a register, the first
// digit in the low byte: v splits into two halves of four digits in 32-bit
// lanes, each lane into two of two digits in 16-bit lanes, each of those into
// two single digits in bytes; the divisions by 100 and 10 are multiplications
// exact for these ranges.
VESK_INLINE u64 ascii8(u32 v) noexcept {
  u64 x = u64(v / 10000) | (u64(v % 10000) << 32);
  u64 hundreds = ((x * 10486) >> 20) & 0x0000007F0000007Full;
  u64 y = hundreds | ((x - hundreds * 100) << 16);
  u64 tens = ((y * 103) >> 10) & 0x000F000F000F000Full;
  u64 z = tens | ((y - tens * 10) << 8);
  return z + 0x3030303030303030ull;
}

VESK_INLINE void store8(u8* at, u64 w) noexcept { __builtin_memcpy(at, &w, 8); }

// The low `bytes` bytes of a word (bytes <= 8).
VESK_INLINE u64 low_bytes(usize bytes) noexcept { return bytes >= 8 ? ~u64(0) : (u64(1) << (8 * bytes)) - 1; }

// A digit string of up to 17 digits, left-aligned: the first digit and two
// words of eight more. Past the string's length the bytes are scratch digits.
struct DigitWords {
  u8 first;
  u64 a, b;
};
template <bool Wide>
VESK_INLINE DigitWords digit_words(u64 digits, usize len) noexcept {
  DigitWords w;
  if constexpr (Wide) {
    const u64 x = digits * decimal::POW10_U64[17 - len];
    const u64 rest = x % 10000000000000000ull;
    w.first = u8('0' + x / 10000000000000000ull);
    w.a = ascii8(u32(rest / 100000000));
    w.b = ascii8(u32(rest % 100000000));
  } else {
    const u32 x = u32(digits * decimal::POW10_U64[9 - len]);
    w.first = u8('0' + x / 100000000);
    w.a = ascii8(x % 100000000);
    w.b = 0x3030303030303030ull;
  }
  return w;
}
// Stores the string at `at` (17 bytes written).
VESK_INLINE void put_words(u8* at, const DigitWords& w) noexcept {
  at[0] = w.first;
  store8(at + 1, w.a);
  store8(at + 9, w.b);
}

// The shortest forms written straight from the digits into out (room for
// SHORTEST_ROOM bytes, some of them scratch): the same text as the parts
// would give. The digits stay in registers until they are stored in place,
// so nothing is read back while its stores are in flight. Returns the
// length, or 0 for the cases left to the parts (zero, NaN, infinities, long
// zero runs).
template <class F>
VESK_INLINE usize shortest_layout(F v, Sign sign, bool exponent, usize min_frac, bool upper, u8* out) noexcept {
  constexpr bool wide = sizeof(F) == 8;
  u64 bits = wide ? u64(__builtin_bit_cast(u64, f64(v))) : u64(__builtin_bit_cast(u32, f32(v)));
  constexpr u32 SIGN_BIT = wide ? 63 : 31;
  constexpr u64 EXP_ALL = wide ? 0x7FF0000000000000 : 0x7F800000;
  u64 magnitude = bits & ~(u64(1) << SIGN_BIT);
  if (magnitude == 0 || (magnitude & EXP_ALL) == EXP_ALL) return 0;
  bool negative = (bits >> SIGN_BIT) != 0;
  if (!exponent && min_frac > 8) return 0;

  const flt2dec::strategy::schubfach::Decimal g = flt2dec::strategy::schubfach::shortest_decimal(v);
  const usize len = g.len;
  const int k = g.exp;
  if (!exponent && (k < -40 || k > int(len) + 40)) return 0;
  const DigitWords w = digit_words<wide>(g.digits, len);
  usize n = 0;
  if (negative)
    out[n++] = '-';
  else if (sign == Sign::MinusPlus)
    out[n++] = '+';
  if (exponent) {
    // d.ddd, then the exponent over the scratch bytes; a lone digit has no
    // point (the exponent's letter lands on it).
    out[n] = w.first;
    out[n + 1] = '.';
    store8(out + n + 2, w.a);
    store8(out + n + 10, w.b);
    n += len == 1 ? 1 : len + 1;
    out[n++] = upper ? 'E' : 'e';
    int x = k - 1;
    if (x < 0) {
      out[n++] = '-';
      x = -x;
    }
    if (x >= 100) {
      out[n++] = u8('0' + x / 100);
      x %= 100;
      __builtin_memcpy(out + n, decimal::PAIRS.d + 2 * x, 2);
      n += 2;
    } else if (x >= 10) {
      __builtin_memcpy(out + n, decimal::PAIRS.d + 2 * x, 2);
      n += 2;
    } else {
      out[n++] = u8('0' + x);
    }
  } else {
    usize frac;  // digits after the point
    if (k <= 0) {
      // 0.000ddd
      usize z = usize(-k);
      out[n++] = '0';
      out[n++] = '.';
      __builtin_memset(out + n, '0', z);
      put_words(out + n + z, w);
      n += z + len;
      frac = z + len;
    } else if (usize(k) < len) {
      // dd.ddd: the string one byte to the right, with its first k digits
      // merged back one byte to the left in the registers, then the point.
      const usize ki = usize(k);
      const u64 m1 = low_bytes(ki - 1);
      const u64 m2 = ki > 9 ? low_bytes(ki - 9) : 0;
      out[n] = w.first;
      store8(out + n + 1, (w.a & m1) | ((u64(w.first) | (w.a << 8)) & ~m1));
      store8(out + n + 9, (w.b & m2) | (((w.a >> 56) | (w.b << 8)) & ~m2));
      out[n + 17] = u8(w.b >> 56);
      out[n + ki] = '.';
      n += len + 1;
      frac = len - ki;
    } else {
      // ddd00
      usize z = usize(k) - len;
      put_words(out + n, w);
      __builtin_memset(out + n + len, '0', z);
      n += len + z;
      frac = 0;
      if (min_frac > 0) out[n++] = '.';
    }
    if (min_frac > frac) {
      __builtin_memset(out + n, '0', min_frac - frac);
      n += min_frac - frac;
    }
  }
  return n;
}

// Without a width, the shortest text in one write; false when it is left to
// the parts.
template <class F>
VESK_INLINE bool shortest_direct(Formatter& f, F v, Sign sign, bool exponent, usize min_frac, bool upper,
                                 Result& result) {
  if (f.width().is_some()) return false;
  u8 out[SHORTEST_ROOM + 8];
  usize n = shortest_layout(v, sign, exponent, min_frac, upper, out);
  if (n == 0) return false;
  result = f.write_str(str::from_utf8_unchecked(out, n));
  return true;
}

template <class F>
Result decimal_shortest(Formatter& f, F v, Sign sign, usize min_precision) {
  Result r = ok();
  if (shortest_direct(f, v, sign, false, min_precision, false, r)) return r;
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  num::fmt::Part parts[4];
  return emit(f, flt2dec::shortest_decimal_parts(v, sign, min_precision, buf, sizeof buf, parts, 4));
}

template <class F>
Result exponent_exact(Formatter& f, F v, Sign sign, usize ndigits, bool upper) {
  u8 buf[flt2dec::MAX_EXACT_DIGITS];
  num::fmt::Part parts[6];
  return emit(f, flt2dec::exact_exponent_parts(v, sign, ndigits, upper, buf, sizeof buf, parts, 6));
}

template <class F>
Result exponent_shortest(Formatter& f, F v, Sign sign, bool upper) {
  Result r = ok();
  if (shortest_direct(f, v, sign, true, 0, upper, r)) return r;
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  num::fmt::Part parts[6];
  return emit(f, flt2dec::shortest_exponent_parts(v, sign, 0, 0, upper, buf, sizeof buf, parts, 6));
}

template <class F>
Result display(F v, Formatter& f) {
  Sign sign = sign_of(f);
  if (f.precision().is_some()) return decimal_exact(f, v, sign, f.precision().unwrap_unchecked());
  return decimal_shortest(f, v, sign, 0);
}

template <class F>
Result debug(F v, Formatter& f) {
  Sign sign = sign_of(f);
  if (f.precision().is_some()) return decimal_exact(f, v, sign, f.precision().unwrap_unchecked());
  if (GeneralFormat::already_rounded_value_should_use_exponential(v)) return exponent_shortest(f, v, sign, false);
  return decimal_shortest(f, v, sign, 1);
}

template <class F>
Result exponent(F v, Formatter& f, bool upper) {
  Sign sign = sign_of(f);
  if (f.precision().is_some()) {
    // One digit before the point and `precision` after it; a precision of
    // usize::MAX cannot ask for more digits than that.
    usize p = f.precision().unwrap_unchecked();
    return exponent_exact(f, v, sign, p == usize(-1) ? p : p + 1, upper);
  }
  return exponent_shortest(f, v, sign, upper);
}

}  // namespace

template <class F>
usize shortest_text(F v, ShortestForm form, u8* out) noexcept {
  return shortest_layout(v, Sign::Minus, form != ShortestForm::Decimal, 0, form == ShortestForm::UpperExp, out);
}
template usize shortest_text<float>(float, ShortestForm, u8*) noexcept;
template usize shortest_text<double>(double, ShortestForm, u8*) noexcept;

template <class F>
usize fixed_text(F v, usize precision, u8* out) noexcept {
  return fixed_layout(v, precision, Sign::Minus, out);
}
template usize fixed_text<float>(float, usize, u8*) noexcept;
template usize fixed_text<double>(double, usize, u8*) noexcept;

Result Display<float>::fmt(const float& v, Formatter& f) { return display(v, f); }
Result Display<double>::fmt(const double& v, Formatter& f) { return display(v, f); }
Result Debug<float>::fmt(const float& v, Formatter& f) { return debug(v, f); }
Result Debug<double>::fmt(const double& v, Formatter& f) { return debug(v, f); }
Result LowerExp<float>::fmt(const float& v, Formatter& f) { return exponent(v, f, false); }
Result LowerExp<double>::fmt(const double& v, Formatter& f) { return exponent(v, f, false); }
Result UpperExp<float>::fmt(const float& v, Formatter& f) { return exponent(v, f, true); }
Result UpperExp<double>::fmt(const double& v, Formatter& f) { return exponent(v, f, true); }

}  // namespace vesk::core::fmt
