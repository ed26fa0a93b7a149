// Float text forms: the front-ends that choose shortest or exact digits and
// the decimal or exponent layout, then pad the parts as one number.
#include "vesk/core/fmt/float.hpp"

#include "vesk/core/num/flt2dec/mod.hpp"

namespace vesk::core::fmt {

namespace flt2dec = num::flt2dec;
using flt2dec::Sign;

namespace {

VESK_INLINE Sign sign_of(const Formatter& f) noexcept { return f.sign_plus() ? Sign::MinusPlus : Sign::Minus; }

template <class F>
Result decimal_exact(Formatter& f, F v, Sign sign, usize precision) {
  u8 buf[flt2dec::MAX_EXACT_DIGITS];
  num::fmt::Part parts[4];
  return f.pad_formatted_parts(flt2dec::exact_decimal_parts(v, sign, precision, buf, sizeof buf, parts, 4));
}

template <class F>
Result decimal_shortest(Formatter& f, F v, Sign sign, usize min_precision) {
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  num::fmt::Part parts[4];
  return f.pad_formatted_parts(flt2dec::shortest_decimal_parts(v, sign, min_precision, buf, sizeof buf, parts, 4));
}

template <class F>
Result exponent_exact(Formatter& f, F v, Sign sign, usize ndigits, bool upper) {
  u8 buf[flt2dec::MAX_EXACT_DIGITS];
  num::fmt::Part parts[6];
  return f.pad_formatted_parts(flt2dec::exact_exponent_parts(v, sign, ndigits, upper, buf, sizeof buf, parts, 6));
}

template <class F>
Result exponent_shortest(Formatter& f, F v, Sign sign, bool upper) {
  u8 buf[flt2dec::MAX_SIG_DIGITS];
  num::fmt::Part parts[6];
  return f.pad_formatted_parts(
      flt2dec::shortest_exponent_parts(v, sign, 0, 0, upper, buf, sizeof buf, parts, 6));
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
