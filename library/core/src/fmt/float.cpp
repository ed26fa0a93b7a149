// Float text forms: the front-ends that choose shortest or exact digits and
// the decimal or exponent layout, then pad the parts as one number.
#include "vesk/core/fmt/float.hpp"

#include "vesk/core/num/flt2dec/mod.hpp"
#include "vesk/core/num/flt2dec/strategy/schubfach.hpp"

namespace vesk::core::fmt {

namespace flt2dec = num::flt2dec;
using flt2dec::Sign;

namespace {

VESK_INLINE Sign sign_of(const Formatter& f) noexcept { return f.sign_plus() ? Sign::MinusPlus : Sign::Minus; }

// Copies n < 32 bytes with a few overlapping word moves.
VESK_INLINE void copy_short(u8* d, const u8* s, usize n) noexcept {
  if (n >= 16) {
    __builtin_memcpy(d, s, n);
  } else if (n >= 8) {
    u64 a, b;
    __builtin_memcpy(&a, s, 8);
    __builtin_memcpy(&b, s + n - 8, 8);
    __builtin_memcpy(d, &a, 8);
    __builtin_memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    u32 a, b;
    __builtin_memcpy(&a, s, 4);
    __builtin_memcpy(&b, s + n - 4, 4);
    __builtin_memcpy(d, &a, 4);
    __builtin_memcpy(d + n - 4, &b, 4);
  } else {
    for (usize i = 0; i < n; ++i) d[i] = s[i];
  }
}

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
        copy_short(out + n, p.bytes, p.bytes_len);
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

template <class F>
Result decimal_exact(Formatter& f, F v, Sign sign, usize precision) {
  u8 buf[flt2dec::MAX_EXACT_DIGITS];
  num::fmt::Part parts[4];
  return emit(f, flt2dec::exact_decimal_parts(v, sign, precision, buf, sizeof buf, parts, 4));
}

// The shortest forms without a width, written straight from the digits: the
// same text as the parts would give, in one write. Returns false for the
// cases left to the parts (zero, NaN, infinities, long zero runs).
template <class F>
VESK_INLINE bool shortest_direct(Formatter& f, F v, Sign sign, bool exponent, usize min_frac, bool upper,
                                 Result& result) {
  if (f.width().is_some()) return false;
  constexpr bool wide = sizeof(F) == 8;
  u64 bits = wide ? u64(__builtin_bit_cast(u64, f64(v))) : u64(__builtin_bit_cast(u32, f32(v)));
  constexpr u32 SIGN_BIT = wide ? 63 : 31;
  constexpr u64 EXP_ALL = wide ? 0x7FF0000000000000 : 0x7F800000;
  u64 magnitude = bits & ~(u64(1) << SIGN_BIT);
  if (magnitude == 0 || (magnitude & EXP_ALL) == EXP_ALL) return false;
  bool negative = (bits >> SIGN_BIT) != 0;

  u8 d[flt2dec::MAX_SIG_DIGITS];
  flt2dec::Digits g = flt2dec::strategy::schubfach::format_shortest(v, d);
  usize len = g.len;
  int k = g.exp;
  u8 out[96];
  usize n = 0;
  if (negative)
    out[n++] = '-';
  else if (sign == Sign::MinusPlus)
    out[n++] = '+';
  if (exponent) {
    out[n++] = d[0];
    if (len > 1) {
      out[n++] = '.';
      copy_short(out + n, d + 1, len - 1);
      n += len - 1;
    }
    out[n++] = upper ? 'E' : 'e';
    int x = k - 1;
    if (x < 0) {
      out[n++] = '-';
      x = -x;
    }
    if (x >= 100) {
      out[n++] = u8('0' + x / 100);
      x %= 100;
      out[n++] = u8('0' + x / 10);
      out[n++] = u8('0' + x % 10);
    } else if (x >= 10) {
      out[n++] = u8('0' + x / 10);
      out[n++] = u8('0' + x % 10);
    } else {
      out[n++] = u8('0' + x);
    }
  } else {
    if (min_frac > 8) return false;
    if (k <= 0) {
      // 0.000ddd
      usize z = usize(-k);
      if (z > 40) return false;
      out[n++] = '0';
      out[n++] = '.';
      __builtin_memset(out + n, '0', z);
      n += z;
      copy_short(out + n, d, len);
      n += len;
      if (min_frac > len + z) {
        __builtin_memset(out + n, '0', min_frac - len - z);
        n += min_frac - len - z;
      }
    } else if (usize(k) < len) {
      // dd.ddd
      copy_short(out + n, d, usize(k));
      n += usize(k);
      out[n++] = '.';
      copy_short(out + n, d + k, len - usize(k));
      n += len - usize(k);
      if (min_frac > len - usize(k)) {
        __builtin_memset(out + n, '0', min_frac - (len - usize(k)));
        n += min_frac - (len - usize(k));
      }
    } else {
      // ddd00
      usize z = usize(k) - len;
      if (z > 40) return false;
      copy_short(out + n, d, len);
      n += len;
      __builtin_memset(out + n, '0', z);
      n += z;
      if (min_frac > 0) {
        out[n++] = '.';
        __builtin_memset(out + n, '0', min_frac);
        n += min_frac;
      }
    }
  }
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

Result Display<float>::fmt(const float& v, Formatter& f) { return display(v, f); }
Result Display<double>::fmt(const double& v, Formatter& f) { return display(v, f); }
Result Debug<float>::fmt(const float& v, Formatter& f) { return debug(v, f); }
Result Debug<double>::fmt(const double& v, Formatter& f) { return debug(v, f); }
Result LowerExp<float>::fmt(const float& v, Formatter& f) { return exponent(v, f, false); }
Result LowerExp<double>::fmt(const double& v, Formatter& f) { return exponent(v, f, false); }
Result UpperExp<float>::fmt(const float& v, Formatter& f) { return exponent(v, f, true); }
Result UpperExp<double>::fmt(const double& v, Formatter& f) { return exponent(v, f, true); }

}  // namespace vesk::core::fmt
