// The layouts of float text: digits and a decimal exponent become a sign and
// a few parts (copied digits, runs of zeros, an exponent number).
#include "vesk/core/num/flt2dec/mod.hpp"

#include "vesk/core/num/flt2dec/strategy/grisu.hpp"
#include "vesk/core/num/flt2dec/strategy/schubfach.hpp"
#include "vesk/core/fmt/decimal.hpp"

namespace vesk::core::num::flt2dec {

using fmt::Formatted;
using fmt::Part;

namespace {
// Turns f32 and f64 values into a sign plus an array of parts that the caller can print. Each
// entry point checks its buffers, decodes the value, and answers NaN, infinity and zero at once
// with fixed text. A finite value goes to a digit generator, which fills buf and returns a length
// and an exponent. The layout functions then cut those digits into parts. The caller owns both buf
// and parts, and the returned span refers to parts, so that array must outlive the result.
[[noreturn]] VESK_COLD void fail(str what) { panicking::panic(what); }

VESK_INLINE Part lit(str s) { return Part::copy(s.as_ptr(), s.len()); }

VESK_INLINE Formatted formatted(str sign, const Part* parts, usize n) {
  return Formatted{sign, ::std::span<const Part>(parts, n)};
}
}  // namespace

// Adds one unit in the last place to the n digits at d, in place. 199 becomes 200 and returns 0.
// 999 becomes 100 and returns '0', the digit the caller may append after raising its exponent by
// one, since the length here is fixed. With n = 0 nothing is written and '1' is returned, as
// rounding up from no digits leaves a single one.
u8 round_up(u8* d, usize n) {
  usize i = n;
  while (i > 0 && d[i - 1] == '9') --i;
  if (i > 0) {
    // d[i-1] is not a nine: increment it and zero the rest.
    d[i - 1] += 1;
    for (usize j = i; j < n; ++j) d[j] = '0';
    return 0;
  }
  if (n > 0) {
    // All nines: 99..9 becomes 100..0 with an extra zero.
    d[0] = '1';
    for (usize j = 1; j < n; ++j) d[j] = '0';
    return '0';
  }
  return '1';
}

// NaN gets no sign even when the negative flag is set. Zero and infinity follow the flag just as
// finite values do, and a mode other than Sign::Minus puts a plus on whatever is not negative.
str determine_sign(Sign sign, const FullDecoded& decoded, bool negative) {
  if (decoded.kind == FullDecoded::Kind::Nan) return "";
  if (sign == Sign::Minus) return negative ? str("-") : str("");
  return negative ? str("-") : str("+");
}

::std::span<const Part> digits_to_dec_str(const u8* buf, usize len, i16 exp, usize frac_digits, Part* parts) {
  if (len == 0) fail("assertion failed: !buf.is_empty()");
  if (buf[0] <= '0') fail("assertion failed: buf[0] > b'0'");
  usize n;
  // The digits stand for 0.d1d2d3... times 10^exp, so exp is the position of the point counted
  // from the first digit. For 1234, exp -2 gives 0.001234, exp 2 gives 12.34 and exp 6 gives
  // 123400. frac_digits is only a minimum: it adds zeros and does not cut digits.
  if (exp <= 0) {
    // 0.000ddd
    usize minus_exp = usize(-int(exp));
    parts[0] = lit("0.");
    parts[1] = Part::zero(minus_exp);
    parts[2] = Part::copy(buf, len);
    n = 3;
    // The first test keeps the unsigned subtraction in the second from wrapping. Digits 12 with
    // exp -1 and frac_digits 5 print as 0.012, which has three places, so 5 - 2 - 1 = 2 zeros
    // follow.
    if (frac_digits > len && frac_digits - len > minus_exp) parts[n++] = Part::zero(frac_digits - len - minus_exp);
  } else if (usize(exp) < len) {
    // dd.ddd
    usize e = usize(exp);
    parts[0] = Part::copy(buf, e);
    parts[1] = lit(".");
    parts[2] = Part::copy(buf + e, len - e);
    n = 3;
    if (frac_digits > len - e) parts[n++] = Part::zero(frac_digits - (len - e));
  } else {
    // ddd00
    usize e = usize(exp);
    parts[0] = Part::copy(buf, len);
    // When exp equals len this run is empty, and the number is a plain integer with no zeros
    // added.
    parts[1] = Part::zero(e - len);
    n = 2;
    if (frac_digits > 0) {
      parts[2] = lit(".");
      parts[3] = Part::zero(frac_digits);
      n = 4;
    }
  }
  return ::std::span<const Part>(parts, n);
}

::std::span<const Part> digits_to_exp_str(const u8* buf, usize len, i16 exp, usize min_ndigits, bool upper,
                                          Part* parts) {
  if (len == 0) fail("assertion failed: !buf.is_empty()");
  if (buf[0] <= '0') fail("assertion failed: buf[0] > b'0'");
  usize n = 0;
  // The layout can use six parts: first digit, point, other digits, padding zeros, exponent mark
  // and exponent number. That is why the exponent entry points demand room for six. Digits 1234
  // with exp 3 and min_ndigits 6 give 1.23400e2.
  parts[n++] = Part::copy(buf, 1);
  if (len > 1 || min_ndigits > 1) {
    parts[n++] = lit(".");
    // This part is empty when there is one digit and min_ndigits alone asked for the point; the
    // zeros after it then supply the whole fraction.
    parts[n++] = Part::copy(buf + 1, len - 1);
    if (min_ndigits > len) parts[n++] = Part::zero(min_ndigits - len);
  }
  // 0.1234 * 10^exp = 1.234 * 10^(exp - 1)
  int x = int(exp) - 1;
  if (x < 0) {
    parts[n++] = upper ? lit("E-") : lit("e-");
    parts[n++] = Part::number(u16(-x));
  } else {
    parts[n++] = upper ? lit("E") : lit("e");
    parts[n++] = Part::number(u16(x));
  }
  return ::std::span<const Part>(parts, n);
}

template <class F>
Formatted shortest_decimal_parts(F v, Sign sign, usize frac_digits, u8* buf, usize buf_len, Part* parts,
                                 usize parts_len) {
  if (parts_len < 4) fail("assertion failed: parts.len() >= 4");
  // The generator receives buf without a length, so this check is what bounds its writes. For f64
  // it writes 17 bytes however few digits are significant.
  if (buf_len < MAX_SIG_DIGITS) fail("assertion failed: buf.len() >= MAX_SIG_DIGITS");
  auto [negative, full] = decoder::decode(v);
  str s = determine_sign(sign, full, negative);
  switch (full.kind) {
    case FullDecoded::Kind::Nan: parts[0] = lit("NaN"); return formatted(s, parts, 1);
    case FullDecoded::Kind::Infinite: parts[0] = lit("inf"); return formatted(s, parts, 1);
    case FullDecoded::Kind::Zero:
      if (frac_digits > 0) {
        parts[0] = lit("0.");
        parts[1] = Part::zero(frac_digits);
        return formatted(s, parts, 2);
      }
      parts[0] = lit("0");
      return formatted(s, parts, 1);
    case FullDecoded::Kind::Finite: break;
  }
  // The same digits as grisu::format_shortest, without its exact fallback.
  Digits d = strategy::schubfach::format_shortest(v, buf);
  return Formatted{s, digits_to_dec_str(buf, d.len, d.exp, frac_digits, parts)};
}

template <class F>
Formatted shortest_exponent_parts(F v, Sign sign, i16 dec_lo, i16 dec_hi, bool upper, u8* buf, usize buf_len,
                                  Part* parts, usize parts_len) {
  if (parts_len < 6) fail("assertion failed: parts.len() >= 6");
  if (buf_len < MAX_SIG_DIGITS) fail("assertion failed: buf.len() >= MAX_SIG_DIGITS");
  // The bounds form a half-open range of exponents that print in plain decimal form. Equal bounds
  // make the range empty, so every finite value then takes the exponent form.
  if (dec_lo > dec_hi) fail("assertion failed: dec_bounds.0 <= dec_bounds.1");
  auto [negative, full] = decoder::decode(v);
  str s = determine_sign(sign, full, negative);
  switch (full.kind) {
    case FullDecoded::Kind::Nan: parts[0] = lit("NaN"); return formatted(s, parts, 1);
    case FullDecoded::Kind::Infinite: parts[0] = lit("inf"); return formatted(s, parts, 1);
    case FullDecoded::Kind::Zero:
      // Zero counts as having exponent 0, so it prints plainly exactly when 0 lies in the range.
      parts[0] = dec_lo <= 0 && 0 < dec_hi ? lit("0") : upper ? lit("0E0") : lit("0e0");
      return formatted(s, parts, 1);
    case FullDecoded::Kind::Finite: break;
  }
  Digits d = strategy::schubfach::format_shortest(v, buf);
  // d.exp belongs to the form 0.ddd, while the bounds refer to d.dd, which is one less. For 1234,
  // d.exp is 4 and vis_exp is 3, as in 1.234e3.
  int vis_exp = int(d.exp) - 1;
  if (dec_lo <= vis_exp && vis_exp < dec_hi) return Formatted{s, digits_to_dec_str(buf, d.len, d.exp, 0, parts)};
  return Formatted{s, digits_to_exp_str(buf, d.len, d.exp, 0, upper, parts)};
}

template <class F>
Formatted exact_exponent_parts(F v, Sign sign, usize ndigits, bool upper, u8* buf, usize buf_len, Part* parts,
                               usize parts_len) {
  if (parts_len < 6) fail("assertion failed: parts.len() >= 6");
  if (ndigits == 0) fail("assertion failed: ndigits > 0");
  auto [negative, full] = decoder::decode(v);
  str s = determine_sign(sign, full, negative);
  switch (full.kind) {
    case FullDecoded::Kind::Nan: parts[0] = lit("NaN"); return formatted(s, parts, 1);
    case FullDecoded::Kind::Infinite: parts[0] = lit("inf"); return formatted(s, parts, 1);
    case FullDecoded::Kind::Zero:
      if (ndigits > 1) {
        parts[0] = lit("0.");
        parts[1] = Part::zero(ndigits - 1);
        parts[2] = upper ? lit("E0") : lit("e0");
        return formatted(s, parts, 3);
      }
      parts[0] = upper ? lit("0E0") : lit("0e0");
      return formatted(s, parts, 1);
    case FullDecoded::Kind::Finite: break;
  }
  usize maxlen = estimate_max_buf_len(full.finite.exp);
  // The buffer has to hold only the smaller of the two lengths, so a huge ndigits does not need a
  // huge buffer. This also guarantees that trunc below fits in buf.
  if (!(buf_len >= ndigits || buf_len >= maxlen)) fail("assertion failed: buf.len() >= ndigits || buf.len() >= maxlen");
  usize trunc = ndigits < maxlen ? ndigits : maxlen;
  // INT16_MIN as the position limit leaves the digit count as the effective cut. If maxlen was
  // below ndigits, digits_to_exp_str supplies the remaining zeros.
  Digits d = strategy::grisu::format_exact(full.finite, buf, trunc, INT16_MIN);
  return Formatted{s, digits_to_exp_str(buf, d.len, d.exp, ndigits, upper, parts)};
}

namespace {

// Writes the decimal digits of v > 0 into out (at least 20 bytes); returns the count.
constexpr char PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
// Fills tmp from its end, two digits per division, then moves the result to the front of out:
// 12345 yields 45, then 23, then the single 1. Twenty bytes are enough for the largest u64.
usize u64_digits(u64 v, u8* out) {
  u8 tmp[20];
  usize pos = sizeof tmp;
  while (v >= 100) {
    u64 r = v % 100;
    v /= 100;
    pos -= 2;
    tmp[pos] = u8(PAIRS[2 * r]);
    tmp[pos + 1] = u8(PAIRS[2 * r + 1]);
  }
  if (v >= 10) {
    pos -= 2;
    tmp[pos] = u8(PAIRS[2 * v]);
    tmp[pos + 1] = u8(PAIRS[2 * v + 1]);
  } else {
    tmp[--pos] = u8('0' + v);
  }
  usize n = sizeof tmp - pos;
  for (usize i = 0; i < n; ++i) out[i] = tmp[pos + i];
  return n;
}
// Splits v at 10^19, the largest power of ten that fits u64. The quotient must fit u64 too, which
// holds for the callers here, whose values stay below 2^127.
usize u128_digits(u128 v, u8* out) {
  constexpr u64 E19 = 10000000000000000000u;
  if (v < E19) return u64_digits(u64(v), out);
  u64 hi = u64(v / E19), lo = u64(v % E19);
  usize n = u64_digits(hi, out);
  // The low half is written as exactly 19 digits, leading zeros included, or 10^19 + 5 would lose
  // the zeros between its 1 and its 5.
  for (usize i = 19; i-- > 0; lo /= 10) out[n + i] = u8('0' + lo % 10);
  return n + 19;
}

// The digits that the exact generator gives for frac_digits after the
// point, computed in 128-bit integers when the value and the scale fit:
// v * 10^frac rounded half to even, or the integer digits followed by zeros.
template <class F>
bool exact_fixed_small(F v, usize frac_digits, u8* buf, usize buf_len, Digits& out) {
  constexpr bool wide = sizeof(F) == 8;
  constexpr int MANT_BITS = wide ? 52 : 23;
  // The bias includes the mantissa width (1023 + 52, or 127 + 23), so the value is the integer m
  // times 2^e. The sign bit is masked off and plays no part.
  constexpr int BIAS = wide ? 1075 : 150;
  u64 bits = wide ? u64(__builtin_bit_cast(u64, f64(v))) : u64(__builtin_bit_cast(u32, f32(v)));
  u64 fraction = bits & ((u64(1) << MANT_BITS) - 1);
  int biased = int((bits >> MANT_BITS) & (wide ? 0x7FF : 0xFF));
  // Subnormals lack the implicit leading bit added below and go to the general generator. The
  // limit of 22 places keeps m * scale within 128 bits.
  if (biased == 0 || frac_digits > 22) return false;
  u64 m = fraction | (u64(1) << MANT_BITS);
  int e = biased - BIAS;
  if (e >= 0) {
    // An integer: its digits, then zeros up to the position limit.
    if (e > 70) return false;
    u8 d[40];
    usize k = u128_digits(u128(m) << e, d);
    // As many digits as the budget allows, like the exact generator.
    if (k > buf_len) return false;
    usize len = k + frac_digits < buf_len ? k + frac_digits : buf_len;
    for (usize i = 0; i < k; ++i) buf[i] = d[i];
    for (usize i = k; i < len; ++i) buf[i] = '0';
    out = Digits{len, i16(k)};
    return true;
  }
  int shift = -e;
  // Keeps the shifts below the 128-bit width, beyond which they are undefined.
  if (shift > 120) return false;
  using ::vesk::core::fmt::decimal::POW10_U64;
  u128 scale = frac_digits <= 19 ? u128(POW10_U64[frac_digits]) : u128(POW10_U64[19]) * POW10_U64[frac_digits - 19];
  u128 p = u128(m) * scale;  // below 2^53 * 10^22 < 2^127
  u128 q = p >> shift;
  // r is the part cut off by the shift. For 0.125 at two places the scaled value is 12.5, so r
  // equals half and the even 12 stays; 0.375 gives 37.5 and rounds to 38.
  u128 r = p - (q << shift);
  u128 half = u128(1) << (shift - 1);
  if (r > half || (r == half && (q & 1) != 0)) q += 1;
  if (q == 0) {
    // An exponent of -frac_digits equals the caller's limit, which makes it print zero instead of
    // passing an empty digit string to the layout.
    out = Digits{0, i16(-i16(frac_digits))};
    return true;
  }
  u8 d[40];
  usize n = u128_digits(q, d);
  if (n > buf_len) return false;
  for (usize i = 0; i < n; ++i) buf[i] = d[i];
  // Taking the exponent from the length of q absorbs a carry: 0.999 at two places gives q = 100,
  // three digits, exponent 1, and so 1.00.
  out = Digits{n, i16(int(n) - int(frac_digits))};
  return true;
}

}  // namespace

template <class F>
Formatted exact_decimal_parts(F v, Sign sign, usize frac_digits, u8* buf, usize buf_len, Part* parts, usize parts_len) {
  if (parts_len < 4) fail("assertion failed: parts.len() >= 4");
  auto [negative, full] = decoder::decode(v);
  str s = determine_sign(sign, full, negative);
  // Shared by a true zero and by a value that rounds to nothing at the requested place, so both
  // print alike and keep the sign.
  auto zero = [&]() {
    if (frac_digits > 0) {
      parts[0] = lit("0.");
      parts[1] = Part::zero(frac_digits);
      return formatted(s, parts, 2);
    }
    parts[0] = lit("0");
    return formatted(s, parts, 1);
  };
  switch (full.kind) {
    case FullDecoded::Kind::Nan: parts[0] = lit("NaN"); return formatted(s, parts, 1);
    case FullDecoded::Kind::Infinite: parts[0] = lit("inf"); return formatted(s, parts, 1);
    case FullDecoded::Kind::Zero: return zero();
    case FullDecoded::Kind::Finite: break;
  }
  usize maxlen = estimate_max_buf_len(full.finite.exp);
  if (buf_len < maxlen) fail("assertion failed: buf.len() >= maxlen");
  // Digits are wanted down to 10^-frac_digits. From 0x8000 places on, the negated count is clamped
  // to the lowest i16.
  i16 limit = frac_digits < 0x8000 ? i16(-i16(frac_digits)) : i16(INT16_MIN);
  Digits d;
  // Both generators get maxlen rather than buf_len, so the digit budget is the same whichever one
  // answers. Zeros beyond it come from the layout.
  if (!exact_fixed_small(v, frac_digits, buf, maxlen, d))
    d = strategy::grisu::format_exact(full.finite, buf, maxlen, limit);
  // Nothing survived the rounding at that position: it prints as zero.
  if (d.exp <= limit) return zero();
  return Formatted{s, digits_to_dec_str(buf, d.len, d.exp, frac_digits, parts)};
}

// The template bodies live in this source file, so a further float type needs its own
// instantiation here to link.
#define VESK_FLT2DEC_INSTANCES(F)                                                                   \
  template Formatted shortest_decimal_parts<F>(F, Sign, usize, u8*, usize, Part*, usize);           \
  template Formatted shortest_exponent_parts<F>(F, Sign, i16, i16, bool, u8*, usize, Part*, usize); \
  template Formatted exact_exponent_parts<F>(F, Sign, usize, bool, u8*, usize, Part*, usize);       \
  template Formatted exact_decimal_parts<F>(F, Sign, usize, u8*, usize, Part*, usize);
VESK_FLT2DEC_INSTANCES(f32)
VESK_FLT2DEC_INSTANCES(f64)

}  // namespace vesk::core::num::flt2dec

namespace vesk::core::num::flt2dec::decoder {

core::fmt::Result Decoded::fmt_debug(core::fmt::Formatter& f) const {
  using core::fmt::DynDebug;
  return f.debug_struct_field5_finish("Decoded", "mant", DynDebug::of(mant), "minus", DynDebug::of(minus), "plus",
                                      DynDebug::of(plus), "exp", DynDebug::of(exp), "inclusive",
                                      DynDebug::of(inclusive));
}

// The kinds without a payload print as bare names; only Finite reads the finite member, shown as a
// one-field tuple.
core::fmt::Result FullDecoded::fmt_debug(core::fmt::Formatter& f) const {
  switch (kind) {
    case Kind::Nan: return f.write_str("Nan");
    case Kind::Infinite: return f.write_str("Infinite");
    case Kind::Zero: return f.write_str("Zero");
    case Kind::Finite: break;
  }
  return f.debug_tuple_field1_finish("Finite", core::fmt::DynDebug::of(finite));
}

}  // namespace vesk::core::num::flt2dec::decoder
