// Float to decimal text: digit generation (a fast fixed-width method with an
// exact big-integer fallback) and the layouts that turn digits into
// pre-split parts for the formatter.
#pragma once

#include "vesk/core/num/flt2dec/decoder.hpp"
#include "vesk/core/num/fmt.hpp"

namespace vesk::core::num::flt2dec {

using decoder::Decoded;
using decoder::FullDecoded;

// The longest shortest form: 17 significant digits.
inline constexpr usize MAX_SIG_DIGITS = 17;
// Digit buffer of the exact forms.
inline constexpr usize MAX_EXACT_DIGITS = 1024;

enum class Sign : u8 {
  Minus,      // "-" for negative values only
  MinusPlus,  // "-" or "+"
};

// Digits in a buffer and the decimal exponent k: the value is 0.d1d2... * 10^k.
struct Digits {
  usize len;
  i16 exp;
};

// Rounds the digit string up in place. Returns the extra digit when all
// digits were nines (the string then reads "10...0" and the caller raises
// the exponent), or 0 when there is none.
VESK_API u8 round_up(u8* d, usize n);

VESK_API str determine_sign(Sign sign, const FullDecoded& decoded, bool negative);

// The decimal layout of digits with exponent exp and at least frac_digits
// digits after the point; needs 4 parts.
VESK_API ::std::span<const fmt::Part> digits_to_dec_str(const u8* buf, usize len, i16 exp, usize frac_digits,
                                                        fmt::Part* parts);
// The exponent layout with at least min_ndigits significant digits; needs 6 parts.
VESK_API ::std::span<const fmt::Part> digits_to_exp_str(const u8* buf, usize len, i16 exp, usize min_ndigits,
                                                        bool upper, fmt::Part* parts);

// The upper bound on exact digits worth generating for a binary exponent.
VESK_INLINE usize estimate_max_buf_len(i16 exp) { return 21 + (usize(isize(exp < 0 ? -12 : 5) * isize(exp)) >> 4); }

// The four layout builders. buf and parts are caller storage that the
// result borrows.
template <class F>
VESK_API fmt::Formatted shortest_decimal_parts(F v, Sign sign, usize frac_digits, u8* buf, usize buf_len,
                                               fmt::Part* parts, usize parts_len);
template <class F>
VESK_API fmt::Formatted shortest_exponent_parts(F v, Sign sign, i16 dec_lo, i16 dec_hi, bool upper, u8* buf,
                                                usize buf_len, fmt::Part* parts, usize parts_len);
template <class F>
VESK_API fmt::Formatted exact_exponent_parts(F v, Sign sign, usize ndigits, bool upper, u8* buf, usize buf_len,
                                             fmt::Part* parts, usize parts_len);
template <class F>
VESK_API fmt::Formatted exact_decimal_parts(F v, Sign sign, usize frac_digits, u8* buf, usize buf_len, fmt::Part* parts,
                                            usize parts_len);

extern template fmt::Formatted shortest_decimal_parts<f32>(f32, Sign, usize, u8*, usize, fmt::Part*, usize);
extern template fmt::Formatted shortest_decimal_parts<f64>(f64, Sign, usize, u8*, usize, fmt::Part*, usize);
extern template fmt::Formatted shortest_exponent_parts<f32>(f32, Sign, i16, i16, bool, u8*, usize, fmt::Part*, usize);
extern template fmt::Formatted shortest_exponent_parts<f64>(f64, Sign, i16, i16, bool, u8*, usize, fmt::Part*, usize);
extern template fmt::Formatted exact_exponent_parts<f32>(f32, Sign, usize, bool, u8*, usize, fmt::Part*, usize);
extern template fmt::Formatted exact_exponent_parts<f64>(f64, Sign, usize, bool, u8*, usize, fmt::Part*, usize);
extern template fmt::Formatted exact_decimal_parts<f32>(f32, Sign, usize, u8*, usize, fmt::Part*, usize);
extern template fmt::Formatted exact_decimal_parts<f64>(f64, Sign, usize, u8*, usize, fmt::Part*, usize);

}  // namespace vesk::core::num::flt2dec
