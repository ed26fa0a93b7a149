// The decimal-to-float driver and its fast pieces: scanning, the exact fast
// path, the 128-bit approximation, and the hand-over to the slow path.
#include "vesk/core/num/dec2flt/mod.hpp"

namespace vesk::core::num::dec2flt {

using common::is_8digits;
using common::parse_8digits;
using decimal::Decimal;
using float_::RawFloat;

str ParseFloatError::description() const noexcept {
  return kind == FloatErrorKind::Empty ? str("cannot parse float from empty string") : str("invalid float literal");
}
core::fmt::Result ParseFloatError::fmt_display(core::fmt::Formatter& f) const { return f.pad(description()); }
namespace {
// Writes the name bare, so the debug output shows kind: Empty and not a quoted string.
struct KindName {
  str name;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return f.write_str(name); }
};
}  // namespace
core::fmt::Result ParseFloatError::fmt_debug(core::fmt::Formatter& f) const {
  KindName k{kind == FloatErrorKind::Empty ? str("Empty") : str("Invalid")};
  return f.debug_struct_field1_finish("ParseFloatError", "kind", core::fmt::DynDebug::of(k));
}

namespace {

template <class Fn>
VESK_INLINE void parse_digits(AsciiStr& s, Fn&& fn) noexcept {
  while (s.ptr != s.end) {
    u8 c = u8(*s.ptr - '0');
    if (c >= 10) break;
    fn(c);
    s.ptr++;
  }
}

// Takes eight digits in one step or leaves both s and x untouched, so the caller can go on digit
// by digit.
VESK_INLINE bool try_parse_8digits(AsciiStr& s, u64& x) noexcept {
  if (s.len() >= 8) {
    u64 v = s.read_u64();
    if (is_8digits(v)) {
      x = x * 100000000 + parse_8digits(v);
      s.step_by(8);
      return true;
    }
  }
  return false;
}

constexpr u64 MIN_19DIGIT_INT = 1000000000000000000;  // 10^18

// Digits while the mantissa stays below 10^18, so it ends with at most 19.
VESK_INLINE void try_parse_19digits(AsciiStr& s, u64& x) noexcept {
  // With x below 10^18, x * 10 + 9 is below 10^19 and fits in u64. Leading zeros leave x at 0 and
  // therefore do not use up any of the 19 places.
  while (x < MIN_19DIGIT_INT && s.first_is_digit()) {
    x = x * 10 + u64(*s.ptr - '0');
    s.step();
  }
}

// The exponent after 'e' or 'E'; nothing when no digit follows.
VESK_INLINE bool parse_scientific(AsciiStr& s, i64& out) noexcept {
  i64 exponent = 0;
  bool negative = false;
  // A sign is consumed even when no digit follows; that does no harm because parse_number_inner
  // then rejects the whole text.
  if (s.first_is2('-', '+')) {
    negative = *s.ptr == '-';
    s.step();
  }
  if (!s.first_is_digit()) return false;
  parse_digits(s, [&](u8 digit) {
    // Saturates like the exponent in parse_decimal, so long exponents do not overflow.
    if (exponent < 0x10000) exponent = 10 * exponent + digit;
  });
  out = negative ? -exponent : exponent;
  return true;
}

// Reads the value as mantissa * 10^exponent and accepts only text that it consumes completely.
// "12.5e3" gives mantissa 125 and exponent -1 + 3 = 2. The sign must already be stripped and is
// just recorded.
VESK_INLINE Option<Number> parse_number_inner(const u8* bytes, usize len, bool negative) noexcept {
  AsciiStr s{bytes, bytes + len};
  const u8* start = s.ptr;

  // Integer digits.
  u64 mantissa = 0;
  // This may wrap for long input; the result is kept only if at most 19 digits are significant,
  // and is otherwise rebuilt below.
  parse_digits(s, [&](u8 digit) { mantissa = mantissa * 10 + digit; });
  const u8* int_end = s.ptr;
  i64 n_digits = i64(int_end - start);

  // Fraction digits.
  i64 exponent = 0;
  if (s.first_is('.')) {
    s.step();
    const u8* before = s.ptr;
    // Up to 16 fraction digits go in two steps; the loop after it takes the rest.
    if (try_parse_8digits(s, mantissa)) try_parse_8digits(s, mantissa);
    parse_digits(s, [&](u8 digit) { mantissa = mantissa * 10 + digit; });
    i64 n_after_dot = i64(s.ptr - before);
    exponent = -n_after_dot;
    n_digits += n_after_dot;
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "." does not.
  if (n_digits == 0) return None;

  // Exponent.
  i64 exp_number = 0;
  if (s.first_is2('e', 'E')) {
    s.step();
    if (!parse_scientific(s, exp_number)) return None;
    exponent += exp_number;
  }
  if (!s.is_empty()) return None;

  // Any 19-digit number is below 2^64, so the mantissa is exact here.
  if (VESK_LIKELY(n_digits <= 19)) return Some(Number{exponent, mantissa, negative, false});

  // More than 19 digits: leading zeros (and the point) do not count.
  n_digits -= 19;
  bool many_digits = false;
  // Leading zeros add nothing to the mantissa, so it is still exact if 19 or fewer digits remain.
  // "0.", nineteen zeros and a 1 make 21 digits: 21 - 19 - 20 is negative and the first result
  // stands.
  for (const u8* p = start; p != s.end; ++p) {
    if (*p == '0')
      n_digits -= 1;
    else if (*p != '.')
      break;
  }
  if (n_digits > 0) {
    // Keep exactly the first 19 significant digits.
    many_digits = true;
    mantissa = 0;
    AsciiStr t{start, s.end};
    try_parse_19digits(t, mantissa);
    // If the scan stopped at the point, all integer digits were taken and the fraction digits
    // taken lower the exponent. Otherwise the integer part alone filled the mantissa, and each
    // integer digit left over raises the exponent by one: 21 digits give 2.
    if (t.first_is('.')) {
      t.step();
      const u8* before = t.ptr;
      try_parse_19digits(t, mantissa);
      exponent = -i64(t.ptr - before);
    } else {
      exponent = i64(int_end - t.ptr);
    }
    // The assignments above replaced the exponent, so the written one has to be added again.
    exponent += exp_number;
  }
  return Some(Number{exponent, mantissa, negative, many_digits});
}

// Setting bit 0x20 turns ASCII capitals into small letters, so lit must be in lower case. The
// caller guarantees that n bytes are readable.
VESK_INLINE bool eq_ignore_case(const u8* s, const char* lit, usize n) noexcept {
  for (usize i = 0; i < n; ++i)
    if (u8(s[i] | 0x20) != u8(lit[i])) return false;
  return true;
}

// Expects that the first three bytes already matched "inf" and returns how many bytes the word
// takes up.
VESK_INLINE usize parse_inf_rest_inner(const u8* s, usize len) noexcept {
  if (len >= 8 && eq_ignore_case(s + 3, "inity", 5)) return 8;
  return 3;
}

// inf, infinity or nan in any letter case, making up the whole text.
template <class F>
VESK_INLINE Option<F> parse_inf_nan(const u8* s, usize len, bool negative) noexcept {
  if (len < 3) return None;
  F value;
  if (eq_ignore_case(s, "nan", 3)) {
    if (len != 3) return None;
    value = __builtin_nan("");
  } else if (eq_ignore_case(s, "inf", 3)) {
    // The word must fill the text: "infx" yields 3 against a length of 4 and is rejected.
    if (parse_inf_rest_inner(s, len) != len) return None;
    value = __builtin_inf();
  } else {
    return None;
  }
  return Some(negative ? -value : value);
}

// One correctly rounded operation when both operands are exact.
template <class F>
VESK_INLINE Option<F> try_fast_path(const Number& n) noexcept {
  using R = RawFloat<F>;
  // Mantissa and power of ten must both be exactly representable, and no digits may have been
  // dropped; then the single multiplication or division below is the only rounding.
  if (R::MIN_EXPONENT_FAST_PATH <= n.exponent && n.exponent <= R::MAX_EXPONENT_DISGUISED_FAST_PATH &&
      n.mantissa <= R::MAX_MANTISSA_FAST_PATH && !n.many_digits) {
    F value;
    if (n.exponent <= R::MAX_EXPONENT_FAST_PATH) {
      value = R::from_u64(n.mantissa);
      // Negative powers of ten are not exact in binary, so it divides by the positive power: 12.5
      // is computed as 125 / 10.
      if (n.exponent < 0)
        value = value / R::pow10_fast_path(usize(-n.exponent));
      else
        value = value * R::pow10_fast_path(usize(n.exponent));
    } else {
      // A larger exponent still works when the extra powers of ten fit the
      // mantissa exactly.
      constexpr u64 INT_POW10[16] = {1,
                                     10,
                                     100,
                                     1000,
                                     10000,
                                     100000,
                                     1000000,
                                     10000000,
                                     100000000,
                                     1000000000,
                                     10000000000,
                                     100000000000,
                                     1000000000000,
                                     10000000000000,
                                     100000000000000,
                                     1000000000000000};
      // Moves the surplus power into the mantissa. If the limit is 22, 5e25 has shift 3 and
      // becomes 5000 * 10^22. Should the product overflow or exceed the exact range, the caller
      // goes on to compute_float_inner.
      i64 shift = n.exponent - R::MAX_EXPONENT_FAST_PATH;
      u64 m;
      if (__builtin_mul_overflow(n.mantissa, INT_POW10[shift], &m)) return None;
      if (m > R::MAX_MANTISSA_FAST_PATH) return None;
      value = R::from_u64(m) * R::pow10_fast_path(usize(R::MAX_EXPONENT_FAST_PATH));
    }
    // The sign is applied to the finished value, so "-0" yields negative zero.
    return Some(n.negative ? -value : value);
  }
  return None;
}

VESK_INLINE lemire::U128 full_multiplication(u64 a, u64 b) noexcept {
  u128 r = u128(a) * u128(b);
  return lemire::U128{u64(r), u64(r >> 64)};
}

// Approximates w * 5^q by its upper 128 bits; w must have its top bit set. The mask covers the
// bits of the high word below the wanted precision, for example the low 9 bits for a precision of
// 55.
VESK_INLINE lemire::U128 compute_product_approx_inner(i64 q, u64 w, usize precision) noexcept {
  u64 mask = precision < 64 ? ~u64(0) >> precision : ~u64(0);
  usize index = usize(q - i64(table::SMALLEST_POWER_OF_FIVE));
  const u64* p = table::FIVE_POWER_TABLE[index];
  lemire::U128 first = full_multiplication(w, p[0]);
  // Only if all masked bits are ones can a carry from below reach the bits that are kept, so the
  // second multiplication is usually skipped.
  if ((first.hi & mask) == mask) {
    // The truncated power may matter: add the low word's contribution.
    lemire::U128 second = full_multiplication(w, p[1]);
    // An unsigned sum that wrapped is smaller than either addend, which is how the carry into hi
    // is detected.
    first.lo += second.hi;
    if (second.hi > first.lo) first.hi += 1;
  }
  return first;
}

// Computes the rounded float for w * 10^q from one or two 64-bit multiplications. A negative e in
// the result means that it could not decide, and dec2flt_inner then takes the slow path.
template <class F>
VESK_INLINE BiasedFp compute_float_inner(i64 q, u64 w) noexcept {
  using R = RawFloat<F>;
  constexpr int MB = R::MANTISSA_EXPLICIT_BITS;
  const BiasedFp fp_zero = BiasedFp::zero_pow2(0);
  const BiasedFp fp_inf = BiasedFp::zero_pow2(R::INFINITE_POWER);
  const BiasedFp fp_error = BiasedFp::zero_pow2(-1);

  // Zero must leave here because __builtin_clzll is undefined for it.
  if (w == 0 || q < R::SMALLEST_POWER_OF_TEN) return fp_zero;
  if (q > R::LARGEST_POWER_OF_TEN) return fp_inf;
  int lz = __builtin_clzll(w);
  // Normalises w to a set top bit, as the product needs; lz is taken off the exponent again in
  // power2.
  w <<= lz;
  lemire::U128 r = compute_product_approx_inner(q, w, usize(MB + 3));
  if (r.lo == ~u64(0)) {
    // Not exact and possibly off by one: only trust it where the powers of
    // five are exact.
    bool inside_safe_exponent = q >= -27 && q <= 55;
    if (!inside_safe_exponent) return fp_error;
  }
  // The product's leading one is in bit 63 or 62 of hi. Shifting by upperbit as well leaves MB + 2
  // bits in both cases: the hidden bit, MB stored bits and one rounding bit.
  int upperbit = int(r.hi >> 63);
  u64 mantissa = r.hi >> (upperbit + 64 - MB - 3);
  i32 power2 = lemire::power(i32(q)) + upperbit - lz - R::MINIMUM_EXPONENT;
  if (power2 <= 0) {
    // Subnormal (or zero).
    if (-power2 + 1 >= 64) return fp_zero;
    // Shifts the value down to the fixed subnormal exponent, keeping one rounding bit. Adding the
    // low bit and halving then rounds: 5 becomes 6, then 3.
    mantissa >>= -power2 + 1;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    // Rounding may carry a subnormal up to the smallest normal number, whose biased exponent is 1.
    power2 = mantissa >= (u64(1) << MB) ? 1 : 0;
    return BiasedFp{mantissa, power2};
  }
  // An exact halfway case: round to even.
  if (r.lo <= 1 && q >= R::MIN_EXPONENT_ROUND_TO_EVEN && q <= R::MAX_EXPONENT_ROUND_TO_EVEN && (mantissa & 3) == 1) {
    // Shifting back and comparing shows whether nonzero bits were cut off from hi. If none were,
    // clearing the low bit makes the rounding below go down: 5 stands for 2.5 and gives 2. A 7
    // stands for 3.5 and already rounds to the even 4, hence the test for 1 in the last two bits.
    if ((mantissa << (upperbit + 64 - MB - 3)) == r.hi) mantissa &= ~u64(1);
  }
  mantissa += mantissa & 1;
  mantissa >>= 1;
  // Rounding up a mantissa of all ones gives the next power of two, which is stored as 1.0 with
  // the exponent one higher.
  if (mantissa >= (u64(2) << MB)) {
    mantissa = u64(1) << MB;
    power2 += 1;
  }
  // The hidden bit is implied by the exponent and is not stored.
  mantissa &= ~(u64(1) << MB);
  if (power2 >= R::INFINITE_POWER) return fp_inf;
  return BiasedFp{mantissa, power2};
}

// Decides by exact decimal arithmetic: scales the number by powers of two into [1/2, 1) while exp2
// keeps the balance, then multiplies by 2^(MB + 1) and rounds once to an integer.
template <class F>
BiasedFp parse_long_mantissa_inner(const u8* s, usize len) noexcept {
  using R = RawFloat<F>;
  constexpr usize MAX_SHIFT = 60;
  constexpr usize NUM_POWERS = 19;
  // Entry n is the largest p with 2^p <= 10^n, such as 13 for n = 4, since 8192 <= 10000. One
  // shift therefore removes nearly all of the n digits without going far beyond them.
  constexpr u8 POWERS[19] = {0, 3, 6, 9, 13, 16, 19, 23, 26, 29, 33, 36, 39, 43, 46, 49, 53, 56, 59};
  auto get_shift = [&](usize n) -> usize { return n < NUM_POWERS ? POWERS[n] : MAX_SHIFT; };
  const BiasedFp fp_zero = BiasedFp::zero_pow2(0);
  const BiasedFp fp_inf = BiasedFp::zero_pow2(R::INFINITE_POWER);

  Decimal d;
  decimal::parse_decimal(s, len, d);
  // The value is below 10^decimal_point and at least a tenth of that. Under 10^-325 even f64
  // rounds to zero, and from 10^309 on even f64 is infinite.
  if (d.num_digits == 0 || d.decimal_point < -324) return fp_zero;
  if (d.decimal_point >= 310) return fp_inf;

  i32 exp2 = 0;
  // Into [1/2, 1), at most 60 bits at a time.
  while (d.decimal_point > 0) {
    usize shift = get_shift(usize(d.decimal_point));
    d.right_shift(shift);
    if (d.decimal_point < -Decimal::DECIMAL_POINT_RANGE) return fp_zero;
    exp2 += i32(shift);
  }
  while (d.decimal_point <= 0) {
    usize shift;
    if (d.decimal_point == 0) {
      u8 first = d.digits[0];
      // With the point at 0, a first digit of 5 or more means at least 1/2. Otherwise a first
      // digit of 1 allows a factor of 4 (0.19 becomes 0.76) and 2 to 4 a factor of 2, both staying
      // below 1.
      if (first >= 5) break;
      shift = first < 2 ? 2 : 1;
    } else {
      shift = get_shift(usize(-d.decimal_point));
    }
    d.left_shift(shift);
    if (d.decimal_point > Decimal::DECIMAL_POINT_RANGE) return fp_inf;
    exp2 -= i32(shift);
  }
  // Into [1, 2), and down to the subnormal range when needed.
  exp2 -= 1;
  // Below the normal range the exponent is held at its minimum and the digits are shrunk instead,
  // so that rounding later happens at the last bit a subnormal really has.
  while (R::MINIMUM_EXPONENT + 1 > exp2) {
    usize n = usize((R::MINIMUM_EXPONENT + 1) - exp2);
    if (n > MAX_SHIFT) n = MAX_SHIFT;
    d.right_shift(n);
    exp2 += i32(n);
  }
  if (exp2 - R::MINIMUM_EXPONENT >= R::INFINITE_POWER) return fp_inf;

  constexpr int MB = R::MANTISSA_EXPLICIT_BITS;
  // A normal value now has MB + 1 integer bits, hidden bit included, so round yields the mantissa
  // directly.
  d.left_shift(usize(MB + 1));
  u64 mantissa = d.round();
  if (mantissa >= (u64(1) << (MB + 1))) {
    // Rounding carried into a new bit.
    d.right_shift(1);
    exp2 += 1;
    mantissa = d.round();
    if (exp2 - R::MINIMUM_EXPONENT >= R::INFINITE_POWER) return fp_inf;
  }
  i32 power2 = exp2 - R::MINIMUM_EXPONENT;
  // Without the hidden bit the number is subnormal, and the biased exponent goes from 1 to 0.
  if (mantissa < (u64(1) << MB)) power2 -= 1;
  mantissa &= (u64(1) << MB) - 1;
  return BiasedFp{mantissa, power2};
}

// Tries the methods from cheapest to dearest: one exact float operation, the 128-bit
// approximation, then the exact decimal. Each passes on only what it cannot settle.
template <class F>
VESK_INLINE Result<F, ParseFloatError> dec2flt_inner(str text) noexcept {
  const u8* s = text.as_ptr();
  usize len = text.len();
  if (len == 0) return Err(pfe_empty());
  bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') {
    s++;
    len--;
  }
  // A lone sign is an invalid literal, not an empty one.
  if (len == 0) return Err(pfe_invalid());

  Option<Number> parsed = parse_number_inner(s, len, negative);
  // The words inf and nan are looked for only after number parsing has failed, so ordinary numbers
  // do not pay for them.
  if (VESK_UNLIKELY(parsed.is_none())) {
    Option<F> special = parse_inf_nan<F>(s, len, negative);
    if (special.is_some()) return Ok(special.unwrap_unchecked());
    return Err(pfe_invalid());
  }
  const Number& num = parsed.unwrap_unchecked();
  Option<F> fast = try_fast_path<F>(num);
  if (fast.is_some()) return Ok(fast.unwrap_unchecked());

  BiasedFp fp = compute_float_inner<F>(num.exponent, num.mantissa);
  // With the digits cut at 19, the answer holds only if the next mantissa
  // up gives the same float.
  if (num.many_digits && fp.e >= 0 && fp != compute_float_inner<F>(num.exponent, num.mantissa + 1)) fp.e = -1;
  // The slow path rescans the text itself because the 19-digit mantissa may have lost digits; s is
  // already past the sign.
  if (VESK_UNLIKELY(fp.e < 0)) fp = parse_long_mantissa_inner<F>(s, len);
  F value = biased_fp_to_float<F>(fp);
  return Ok(num.negative ? -value : value);
}

}  // namespace

namespace parse {
Option<Number> parse_number(const u8* s, usize len, bool negative) noexcept {
  return parse_number_inner(s, len, negative);
}
namespace parse_partial_inf_nan {
// As with the inner function, s must begin with a matched "inf".
usize parse_inf_rest(const u8* s, usize len) noexcept { return parse_inf_rest_inner(s, len); }
}  // namespace parse_partial_inf_nan
}  // namespace parse

lemire::U128 lemire::compute_product_approx(i64 q, u64 w, usize precision) noexcept {
  return compute_product_approx_inner(q, w, precision);
}

template <class F>
BiasedFp lemire::compute_float(i64 q, u64 w) noexcept {
  return compute_float_inner<F>(q, w);
}
template <class F>
BiasedFp slow::parse_long_mantissa(const u8* s, usize len) noexcept {
  return parse_long_mantissa_inner<F>(s, len);
}
template <class F>
Result<F, ParseFloatError> dec2flt(str s) noexcept {
  return dec2flt_inner<F>(s);
}

// The template bodies live in this source file, so the types used elsewhere have to be
// instantiated here.
template BiasedFp lemire::compute_float<f32>(i64, u64) noexcept;
template BiasedFp lemire::compute_float<f64>(i64, u64) noexcept;
template BiasedFp slow::parse_long_mantissa<f32>(const u8*, usize) noexcept;
template BiasedFp slow::parse_long_mantissa<f64>(const u8*, usize) noexcept;
template Result<f32, ParseFloatError> dec2flt<f32>(str) noexcept;
template Result<f64, ParseFloatError> dec2flt<f64>(str) noexcept;

}  // namespace vesk::core::num::dec2flt
