// std::to_chars and std::from_chars of float and double, which <charconv>
// declares and leaves to the runtime, over the library's own float printing
// and parsing (core::num::flt2dec and dec2flt).
//
// Printing: shortest forms take the shortest round-trip digits; forms with a
// precision take the value's exact decimal expansion (a binary fraction always
// ends) and round it half to even, as printf does. The texts are printf's in
// the C locale: "1.5e+00" (two exponent digits at least), "inf", "-nan",
// hexadecimal "1.8p+0" without "0x". Where the shortest fixed form would pad
// with zeros, the value is an integer and its exact digits are written.
//
// Parsing: the longest prefix of the pattern for the format (no leading '+'
// or white space; inf, infinity and nan(...) in any case) is read, rounded to
// nearest. A value beyond the type's range, or one that is not zero but
// rounds to zero, leaves the destination alone and reports
// result_out_of_range.
//
// long double is not provided.
#include <charconv>
#include <system_error>

#include "vesk/core/num/dec2flt/mod.hpp"
#include "vesk/core/num/flt2dec/decoder.hpp"
#include "vesk/core/num/flt2dec/strategy/grisu.hpp"
#include "vesk/core/num/flt2dec/strategy/schubfach.hpp"

namespace v = ::vesk;
namespace flt2dec = ::vesk::core::num::flt2dec;

namespace {

using v::i64;
using v::u64;
using v::u8;
using v::usize;

// ---- output ------------------------------------------------------------------

struct Out {
  char* p;
  char* end;
  bool full = false;
  void put(char c) {
    if (p == end) {
      full = true;
      return;
    }
    *p++ = c;
  }
  void put_n(char c, usize n) {
    for (; n != 0 && !full; --n) put(c);
  }
  void put_str(const char* s) {
    for (; *s != 0; ++s) put(*s);
  }
  void put_decimal(u64 n, int min_digits) {
    char d[20];
    int i = 0;
    do {
      d[i++] = char('0' + n % 10);
      n /= 10;
    } while (n != 0);
    for (; i < min_digits; ++i) d[i] = '0';
    while (i > 0) put(d[--i]);
  }
  ::std::to_chars_result result(char* last) const {
    if (full) return {last, ::std::errc::value_too_large};
    return {p, ::std::errc{}};
  }
};

// ---- decimal digits ------------------------------------------------------------

template <class F>
struct Bits;
template <>
struct Bits<float> {
  using U = v::u32;
  static constexpr int MANT = 23, EXP = 8, BIAS = 127, HEX = 6;  // 6 digits hold the 23 bits shifted by one
};
template <>
struct Bits<double> {
  using U = u64;
  static constexpr int MANT = 52, EXP = 11, BIAS = 1023, HEX = 13;
};


// A finite value as 0.d1 d2 ... dn x 10^exp, digits as numbers, no trailing
// zero; n == 0 is zero.
struct Digits {
  u8 d[1100];
  usize n;
  int exp;
};

void trim(Digits& x) {
  while (x.n > 0 && x.d[x.n - 1] == 0) --x.n;
}

template <class F>
void shortest_digits(F v, Digits& x) {
  flt2dec::Digits r = flt2dec::strategy::schubfach::format_shortest(v, x.d);
  x.n = r.len;
  x.exp = r.exp;
  for (usize i = 0; i < x.n; ++i) x.d[i] = u8(x.d[i] - '0');
  trim(x);
}

// Every digit of the value: the buffer the exact generator is given holds the
// whole expansion, so it never rounds.
template <class F>
void exact_digits(F v, Digits& x) {
  flt2dec::decoder::SignedDecoded s = flt2dec::decoder::decode(v);
  const flt2dec::decoder::Decoded& d = s.full.finite;
  usize len = flt2dec::estimate_max_buf_len(d.exp);
  if (len > sizeof x.d) len = sizeof x.d;
  flt2dec::Digits r = flt2dec::strategy::grisu::format_exact(d, x.d, len, INT16_MIN);
  x.n = r.len;
  x.exp = r.exp;
  for (usize i = 0; i < x.n; ++i) x.d[i] = u8(x.d[i] - '0');
  trim(x);
}

// Keeps the first `keep` significant digits (keep may be 0 or negative),
// rounding half to even.
void round_digits(Digits& x, i64 keep) {
  if (x.n == 0 || keep >= i64(x.n)) return;
  if (keep < 0) {
    x.n = 0;
    return;
  }
  u8 next = x.d[keep];
  bool rest = false;
  for (usize i = usize(keep) + 1; i < x.n && !rest; ++i) rest = x.d[i] != 0;
  bool odd = keep > 0 && (x.d[keep - 1] & 1) != 0;
  bool up = next > 5 || (next == 5 && (rest || odd));
  x.n = usize(keep);
  if (up) {
    usize i = x.n;
    while (i > 0 && x.d[i - 1] == 9) x.d[--i] = 0;
    if (i == 0) {  // 9...9 (or nothing) rounds to the next power of ten
      x.d[0] = 1;
      x.n = 1;
      x.exp += 1;
    } else {
      x.d[i - 1] += 1;
    }
  }
  trim(x);
}

// Whether the digits read back as |v|.
template <class F>
bool reads_back(const Digits& x, F v) {
  char text[40];
  usize len = 0;
  for (usize i = 0; i < x.n; ++i) text[len++] = char('0' + x.d[i]);
  text[len++] = 'e';
  i64 e = i64(x.exp) - i64(x.n);
  if (e < 0) text[len++] = '-', e = -e;
  char rev[8];
  int k = 0;
  do rev[k++] = char('0' + e % 10), e /= 10;
  while (e != 0);
  while (k > 0) text[len++] = rev[--k];
  auto r = v::core::num::dec2flt::dec2flt<F>(v::core::str::from_utf8_unchecked(text, len));
  return r.is_ok() && r.unwrap_unchecked() == (v < 0 ? -v : v);
}

// The shortest digits that read back as v (v > 0); of two candidates equally
// near v, the even one (the generator takes the larger).
template <class F>
void shortest_even_digits(F v, Digits& x) {
  shortest_digits(v, x);
  // Equally near candidates mean v's exact expansion is one digit longer and
  // ends in 5: short, so v = m * 2^k with m odd and k not far below zero.
  u64 bits = u64(__builtin_bit_cast(typename Bits<F>::U, v));
  u64 mant = bits & ((u64(1) << Bits<F>::MANT) - 1);
  int bexp = int((bits >> Bits<F>::MANT) & ((u64(1) << Bits<F>::EXP) - 1));
  int k = bexp == 0 ? 1 - Bits<F>::BIAS - Bits<F>::MANT : bexp - Bits<F>::BIAS - Bits<F>::MANT;
  if (bexp != 0) mant |= u64(1) << Bits<F>::MANT;
  k += __builtin_ctzll(mant);
  if (k < -64 || x.n == 0 || (x.d[x.n - 1] & 1) == 0) return;
  Digits exact;
  exact_digits(v, exact);
  if (exact.n != x.n + 1 || exact.d[x.n] != 5) return;
  // Rounding the exact digits half to even picks the even candidate.
  Digits even = exact;
  round_digits(even, i64(x.n));
  if (reads_back(even, v)) x = even;
}

u8 digit_at(const Digits& x, i64 i) { return i >= 0 && i < i64(x.n) ? x.d[i] : 0; }

// Fixed notation with `frac` digits after the point.
void write_fixed(Out& o, const Digits& x, i64 frac) {
  if (x.n == 0 || x.exp <= 0) {
    o.put('0');
  } else {
    for (i64 i = 0; i < x.exp && !o.full; ++i) o.put(char('0' + digit_at(x, i)));
  }
  if (frac > 0) {
    o.put('.');
    for (i64 i = 0; i < frac && !o.full; ++i) o.put(char('0' + (x.n == 0 ? 0 : digit_at(x, x.exp + i))));
  }
}

// Scientific notation with `frac` digits after the first.
void write_scientific(Out& o, const Digits& x, i64 frac) {
  o.put(char('0' + digit_at(x, 0)));
  if (frac > 0) {
    o.put('.');
    for (i64 i = 1; i <= frac && !o.full; ++i) o.put(char('0' + digit_at(x, i)));
  }
  int e = x.n == 0 ? 0 : x.exp - 1;
  o.put('e');
  o.put(e < 0 ? '-' : '+');
  o.put_decimal(u64(e < 0 ? -i64(e) : e), 2);
}

i64 fixed_fraction(const Digits& x) { return x.n == 0 ? 0 : i64(x.n) - x.exp > 0 ? i64(x.n) - x.exp : 0; }

usize decimal_width(u64 n) {
  usize w = 1;
  while (n >= 10) n /= 10, ++w;
  return w;
}

// ---- hexadecimal ---------------------------------------------------------------

template <class F>
void write_hex(Out& o, F v, int precision /* < 0: shortest */) {
  using B = Bits<F>;
  u64 bits = u64(__builtin_bit_cast(typename B::U, v));
  u64 frac = bits & ((u64(1) << B::MANT) - 1);
  int bexp = int((bits >> B::MANT) & ((u64(1) << B::EXP) - 1));
  frac <<= B::HEX * 4 - B::MANT;
  u64 lead;
  int exp;
  if (bexp == 0) {
    lead = 0;
    exp = frac == 0 ? 0 : 1 - B::BIAS;
  } else {
    lead = 1;
    exp = bexp - B::BIAS;
  }
  int ndig = B::HEX;
  if (precision < 0) {
    while (ndig > 0 && (frac & 0xF) == 0) frac >>= 4, --ndig;
  } else if (precision < ndig) {
    int drop = (ndig - precision) * 4;
    u64 rem = frac & ((u64(1) << drop) - 1);
    u64 half = u64(1) << (drop - 1);
    frac >>= drop;
    bool odd = precision == 0 ? (lead & 1) != 0 : (frac & 1) != 0;
    if (rem > half || (rem == half && odd)) {
      ++frac;
      if (precision == 0 || frac >> (precision * 4) != 0) {  // carried into the leading digit
        frac = 0;
        ++lead;
      }
    }
    ndig = precision;
  }
  o.put(char('0' + lead));
  int shown = precision < 0 ? ndig : precision;
  if (shown > 0) {
    o.put('.');
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < shown && !o.full; ++i) {
      int shift = (ndig - 1 - i) * 4;
      o.put(i < ndig ? hex[(frac >> shift) & 0xF] : '0');
    }
  }
  o.put('p');
  o.put(exp < 0 ? '-' : '+');
  o.put_decimal(u64(exp < 0 ? -exp : exp), 1);
}

// ---- to_chars --------------------------------------------------------------------

enum class Form { Plain, Fixed, Scientific, General, Hex };

Form form_of(::std::chars_format f) {
  switch (f) {
    case ::std::chars_format::fixed: return Form::Fixed;
    case ::std::chars_format::scientific: return Form::Scientific;
    case ::std::chars_format::hex: return Form::Hex;
    default: return Form::General;
  }
}

template <class F>
::std::to_chars_result to_chars_impl(char* first, char* last, F v, Form form, int precision, bool has_precision) {
  Out o{first, last};
  flt2dec::decoder::SignedDecoded s = flt2dec::decoder::decode(v);
  using Kind = flt2dec::decoder::FullDecoded::Kind;
  if (s.negative) o.put('-');
  if (s.full.kind == Kind::Nan) {
    o.put_str("nan");
    return o.result(last);
  }
  if (s.full.kind == Kind::Infinite) {
    o.put_str("inf");
    return o.result(last);
  }
  if (has_precision && precision < 0) {
    if (form == Form::Hex) {
      has_precision = false;
    } else {
      precision = 6;  // as printf takes a negative precision
    }
  }
  if (form == Form::Hex) {
    write_hex(o, v, has_precision ? precision : -1);
    return o.result(last);
  }
  Digits x;
  bool zero = s.full.kind == Kind::Zero;
  if (!has_precision) {
    if (zero) {
      x.n = 0;
      x.exp = 0;
    } else {
      shortest_even_digits(v, x);
    }
    int e = x.exp;
    i64 n = i64(x.n);
    bool padded = !zero && e > n;  // the shortest fixed form would pad: an integer
    switch (form) {
      case Form::Fixed:
        if (padded) exact_digits(v, x);
        write_fixed(o, x, fixed_fraction(x));
        break;
      case Form::Scientific: write_scientific(o, x, n > 0 ? n - 1 : 0); break;
      case Form::General:
        if (zero || (e - 1 >= -4 && e - 1 < 6)) {
          if (padded) exact_digits(v, x);
          write_fixed(o, x, fixed_fraction(x));
        } else {
          write_scientific(o, x, n - 1);
        }
        break;
      default: {
        // The shorter of the two; fixed when they tie.
        usize fixed_len = zero ? 1 : e <= 0 ? usize(2 - e + n) : e >= n ? usize(e) : usize(n + 1);
        int se = zero ? 0 : e - 1;
        usize sci_len = usize(zero ? 1 : n) + (n > 1 ? 1 : 0) + 2 + (se < 10 && se > -10 ? 2 : decimal_width(u64(se < 0 ? -se : se)));
        if (fixed_len <= sci_len) {
          if (padded) exact_digits(v, x);
          write_fixed(o, x, fixed_fraction(x));
        } else {
          write_scientific(o, x, n > 0 ? n - 1 : 0);
        }
      }
    }
    return o.result(last);
  }
  if (zero) {
    x.n = 0;
    x.exp = 0;
  } else {
    exact_digits(v, x);
  }
  switch (form) {
    case Form::Fixed:
      round_digits(x, i64(x.exp) + precision);
      write_fixed(o, x, precision);
      break;
    case Form::Scientific:
      round_digits(x, i64(precision) + 1);
      write_scientific(o, x, precision);
      break;
    default: {
      i64 p = precision == 0 ? 1 : precision;
      round_digits(x, p);
      i64 e = x.n == 0 ? 0 : x.exp - 1;
      // printf's %g: trailing zeros go, and the point with them.
      if (e >= -4 && e < p) {
        write_fixed(o, x, fixed_fraction(x));
      } else {
        write_scientific(o, x, x.n > 0 ? i64(x.n) - 1 : 0);
      }
    }
  }
  return o.result(last);
}

// ---- from_chars ------------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }
bool starts_with_word(const char* p, const char* last, const char* word) {
  for (; *word != 0; ++p, ++word)
    if (p == last || lower(*p) != *word) return false;
  return true;
}

// The float nearest to mant * 2^exp2 (mant != 0), or false when it lies
// beyond the type's range or rounds to zero.
template <class F>
bool from_binary(u64 mant, i64 exp2, bool sticky, bool negative, F& out) {
  using B = Bits<F>;
  int lz = __builtin_clzll(mant);
  mant <<= lz;
  exp2 -= lz;
  // The value is 1.xxx * 2^(exp2 + 63).
  i64 e = exp2 + 63;
  constexpr int min_exp = 1 - B::BIAS;
  i64 shift = 63 - B::MANT;  // bits below the mantissa of a normal result
  if (e < min_exp) shift += min_exp - e;
  u64 kept, rem = 0, half;
  bool below_half_sticky = sticky;
  if (shift >= 64) {
    kept = 0;
    half = 0;
    if (shift == 64) {
      rem = mant;
      half = u64(1) << 63;
    } else {
      below_half_sticky = true;  // far below the smallest value
    }
  } else {
    kept = mant >> shift;
    rem = mant & ((u64(1) << shift) - 1);
    half = u64(1) << (shift - 1);
  }
  bool up;
  if (half == 0) {
    up = false;
  } else {
    up = rem > half || (rem == half && (below_half_sticky || (kept & 1) != 0));
  }
  kept += up ? 1 : 0;
  if (kept == 0) return false;  // underflow to zero
  u64 bits;
  if (e < min_exp) {
    // Subnormal, or rounded up to the smallest normal (kept reaches 2^MANT,
    // which the encoding reads as exponent field 1).
    bits = kept;
  } else {
    if (kept >> (B::MANT + 1) != 0) {  // rounding carried to a new bit
      kept >>= 1;
      e += 1;
    }
    if (e > B::BIAS) return false;  // overflow
    bits = (u64(e + B::BIAS) << B::MANT) | (kept & ((u64(1) << B::MANT) - 1));
  }
  bits |= u64(negative) << (B::MANT + B::EXP);
  out = __builtin_bit_cast(F, typename B::U(bits));
  return true;
}

template <class F>
::std::from_chars_result from_chars_impl(const char* first, const char* last, F& value, ::std::chars_format fmt) {
  const char* p = first;
  bool negative = p != last && *p == '-';
  if (negative) ++p;
  const ::std::from_chars_result invalid{first, ::std::errc::invalid_argument};
  if (starts_with_word(p, last, "inf")) {
    p += starts_with_word(p, last, "infinity") ? 8 : 3;
    value = negative ? -__builtin_huge_val() : __builtin_huge_val();
    return {p, ::std::errc{}};
  }
  if (starts_with_word(p, last, "nan")) {
    p += 3;
    if (p != last && *p == '(') {
      const char* q = p + 1;
      while (q != last && (is_digit(*q) || (lower(*q) >= 'a' && lower(*q) <= 'z') || *q == '_')) ++q;
      if (q != last && *q == ')') p = q + 1;
    }
    value = negative ? -__builtin_nan("") : __builtin_nan("");
    return {p, ::std::errc{}};
  }

  if (fmt == ::std::chars_format::hex) {
    u64 mant = 0;
    i64 exp2 = 0;
    bool sticky = false, any = false, nonzero = false;
    int used = 0;  // significant hex digits taken into mant
    auto take = [&](int h, bool fraction) {
      any = true;
      if (h != 0) nonzero = true;
      if (used < 16 && (used > 0 || h != 0)) {
        mant = mant << 4 | u64(h);
        ++used;
        if (fraction) exp2 -= 4;
      } else if (used >= 16) {
        if (h != 0) sticky = true;
        if (!fraction) exp2 += 4;
      } else if (fraction) {
        exp2 -= 4;  // a leading zero after the point
      }
    };
    for (; p != last && hex_value(*p) >= 0; ++p) take(hex_value(*p), false);
    if (p != last && *p == '.') {
      const char* q = p + 1;
      for (; q != last && hex_value(*q) >= 0; ++q) take(hex_value(*q), true);
      if (any) p = q;
    }
    if (!any) return invalid;
    if (p != last && (*p == 'p' || *p == 'P')) {
      const char* q = p + 1;
      bool eneg = q != last && *q == '-';
      if (q != last && (*q == '-' || *q == '+')) ++q;
      if (q != last && is_digit(*q)) {
        i64 e = 0;
        for (; q != last && is_digit(*q); ++q)
          if (e < 100000) e = e * 10 + (*q - '0');
        exp2 += eneg ? -e : e;
        p = q;
      }
    }
    if (!nonzero) {
      value = negative ? -F(0) : F(0);
      return {p, ::std::errc{}};
    }
    F result;
    if (!from_binary(mant, exp2, sticky, negative, result)) return {p, ::std::errc::result_out_of_range};
    value = result;
    return {p, ::std::errc{}};
  }

  const bool exponent_allowed = (fmt & ::std::chars_format::scientific) == ::std::chars_format::scientific;
  const bool exponent_required = exponent_allowed && (fmt & ::std::chars_format::fixed) != ::std::chars_format::fixed;
  const char* digits_start = p;
  bool any = false, nonzero = false;
  for (; p != last && is_digit(*p); ++p) any = true, nonzero |= *p != '0';
  if (p != last && *p == '.') {
    const char* q = p + 1;
    bool frac_any = false;
    for (; q != last && is_digit(*q); ++q) frac_any = true, nonzero |= *q != '0';
    if (any || frac_any) p = q;
    any |= frac_any;
  }
  if (!any) return invalid;
  if (exponent_allowed && p != last && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q != last && (*q == '-' || *q == '+')) ++q;
    if (q != last && is_digit(*q)) {
      while (q != last && is_digit(*q)) ++q;
      p = q;
    } else if (exponent_required) {
      return invalid;
    }
  } else if (exponent_required) {
    return invalid;
  }
  v::core::str text = v::core::str::from_utf8_unchecked(digits_start, usize(p - digits_start));
  auto parsed = v::core::num::dec2flt::dec2flt<F>(text);
  if (parsed.is_err()) return invalid;
  F r = parsed.unwrap_unchecked();
  if (r == F(0) ? nonzero : r - r != F(0)) return {p, ::std::errc::result_out_of_range};
  value = negative ? -r : r;
  return {p, ::std::errc{}};
}

}  // namespace

namespace std {

to_chars_result to_chars(char* first, char* last, float value) noexcept {
  return to_chars_impl(first, last, value, Form::Plain, 0, false);
}
to_chars_result to_chars(char* first, char* last, float value, chars_format fmt) noexcept {
  return to_chars_impl(first, last, value, form_of(fmt), 0, false);
}
to_chars_result to_chars(char* first, char* last, float value, chars_format fmt, int precision) noexcept {
  return to_chars_impl(first, last, value, form_of(fmt), precision, true);
}
to_chars_result to_chars(char* first, char* last, double value) noexcept {
  return to_chars_impl(first, last, value, Form::Plain, 0, false);
}
to_chars_result to_chars(char* first, char* last, double value, chars_format fmt) noexcept {
  return to_chars_impl(first, last, value, form_of(fmt), 0, false);
}
to_chars_result to_chars(char* first, char* last, double value, chars_format fmt, int precision) noexcept {
  return to_chars_impl(first, last, value, form_of(fmt), precision, true);
}

from_chars_result from_chars(const char* first, const char* last, float& value, chars_format fmt) noexcept {
  return from_chars_impl(first, last, value, fmt);
}
from_chars_result from_chars(const char* first, const char* last, double& value, chars_format fmt) noexcept {
  return from_chars_impl(first, last, value, fmt);
}

}  // namespace std
