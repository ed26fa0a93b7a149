// The text forms of f32 and f64: Display, Debug, LowerExp and UpperExp.
#pragma once

#include "vesk/core/fmt/mod.hpp"

namespace vesk {
using f32 = float;
using f64 = double;
}  // namespace vesk

namespace vesk::core::fmt {

VESK_FMT_DECLARE(Display, float)
VESK_FMT_DECLARE(Display, double)
VESK_FMT_DECLARE(Debug, float)
VESK_FMT_DECLARE(Debug, double)
VESK_FMT_DECLARE(LowerExp, float)
VESK_FMT_DECLARE(LowerExp, double)
VESK_FMT_DECLARE(UpperExp, float)
VESK_FMT_DECLARE(UpperExp, double)

// The text of a default {} ({:e}, {:E}) of a finite non-zero value written
// straight into out, which has SHORTEST_ROOM writable bytes (past the text
// some are scratch): its length, or 0 when the value needs the formatter
// (zero, NaN, infinities and decimal texts with more than 40 zeros).
enum class ShortestForm : u8 { Decimal, LowerExp, UpperExp };
inline constexpr usize SHORTEST_ROOM = 64;
template <class F>
VESK_API usize shortest_text(F v, ShortestForm form, u8* out) noexcept;
extern template usize shortest_text<float>(float, ShortestForm, u8*) noexcept;
extern template usize shortest_text<double>(double, ShortestForm, u8*) noexcept;

// The text of a {:.N} ({:.N?}) of a value whose exact decimal digits come
// out of a short integer computation (N at most 19, the value neither huge
// nor tiny, not rounding to zero), written at out, which has FIXED_ROOM
// writable bytes: its length, or 0 when the value needs the formatter.
inline constexpr usize FIXED_ROOM = 48;
template <class F>
VESK_API usize fixed_text(F v, usize precision, u8* out) noexcept;
extern template usize fixed_text<float>(float, usize, u8*) noexcept;
extern template usize fixed_text<double>(double, usize, u8*) noexcept;

// Whether Debug without a precision prints the exponent form: |x| >= 10^16,
// or x non-zero and |x| < 10^-4.
struct GeneralFormat {
  template <class F>
  static constexpr bool already_rounded_value_should_use_exponential(F x) noexcept {
    // Compared in f64, where every f32 is exact: 1e16 is exact there, and
    // 1e-4 rounds up to the first f64 above 10^-4, so both tests are exact.
    // (In f32 the nearest value to 1e-4 lies below 10^-4 and would compare
    // equal to the bound.)
    double a = x < 0 ? -double(x) : double(x);
    return (x != 0 && a < 1e-4) || a >= 1e16;
  }
};

}  // namespace vesk::core::fmt
