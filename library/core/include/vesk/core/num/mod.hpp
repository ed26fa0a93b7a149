// Integer parsing in every radix, the errors of integer and float parsing,
// and the non-zero integer types.
#pragma once

#include "vesk/core/num/dec2flt/mod.hpp"
#include "vesk/core/str/parse.hpp"

namespace vesk::core::num {

// Gives integers and floats their text-parsing entry points through FromStr and defines the error
// values of the integer side. Integers go through from_str_radix with radix 10, NonZero<T> takes
// the same path and then turns a parsed 0 into the Zero error, and f32 and f64 hand over to
// dec2flt. A NonZero is made from a T either by new_, which tests for zero, or by new_unchecked,
// which relies on its caller.
enum class IntErrorKind : u8 { Empty = 0, InvalidDigit = 1, PosOverflow = 2, NegOverflow = 3, Zero = 4 };

// Why a text is not an integer of the wanted type.
struct ParseIntError {
  IntErrorKind kind_;

  constexpr IntErrorKind kind() const noexcept { return kind_; }
  VESK_API str description() const noexcept;
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
  friend constexpr bool operator==(const ParseIntError&, const ParseIntError&) = default;
};

// A narrowing integer conversion that does not fit.
struct TryFromIntError {
  Unit unit_;
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
  friend constexpr bool operator==(const TryFromIntError&, const TryFromIntError&) = default;
};

using dec2flt::FloatErrorKind;
using dec2flt::ParseFloatError;

// The integer written in radix 2 to 36 with an optional sign; panics for
// any other radix.
template <class T>
VESK_API Result<T, ParseIntError> from_str_radix(str s, u32 radix, const Location& loc = VESK_CALLER);

// Names the standard integer types rather than fixed-width aliases, so long and long long each get
// an instantiation even where their widths agree.
#define VESK_NUM_PARSE_INTS(X) \
  X(signed char)               \
  X(short)                     \
  X(int)                       \
  X(long)                      \
  X(long long)                 \
  X(unsigned char)             \
  X(unsigned short)            \
  X(unsigned int)              \
  X(unsigned long)             \
  X(unsigned long long)        \
  X(i128)                      \
  X(u128)
// extern template keeps including sources from instantiating the function themselves, so each
// listed type needs one explicit instantiation definition in the library.
#define VESK_NUM_EXTERN(T) extern template Result<T, ParseIntError> from_str_radix<T>(str, u32, const Location&);
VESK_NUM_PARSE_INTS(VESK_NUM_EXTERN)
#undef VESK_NUM_EXTERN

// An integer that is never zero.
template <class T>
class NonZero {
 public:
  static constexpr Option<NonZero> new_(T v) noexcept {
    if (v == 0) return None;
    return Some(NonZero(v));
  }
  // The caller guarantees v != 0.
  static constexpr NonZero new_unchecked(T v) noexcept { return NonZero(v); }
  constexpr T get() const noexcept { return v_; }
  friend constexpr bool operator==(const NonZero&, const NonZero&) = default;

  // Prints the plain number with no wrapper around it; passing f on lets T's own formatting see
  // the same options.
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return core::fmt::Display<T>::fmt(v_, f); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return core::fmt::Debug<T>::fmt(v_, f); }

 private:
  // Private and explicit, so a plain T cannot turn into a NonZero without passing one of the two
  // factories.
  constexpr explicit NonZero(T v) noexcept : v_(v) {}
  T v_;
};
using NonZeroU8 = NonZero<u8>;
using NonZeroU16 = NonZero<u16>;
using NonZeroU32 = NonZero<u32>;
using NonZeroU64 = NonZero<u64>;
using NonZeroU128 = NonZero<u128>;
using NonZeroUsize = NonZero<usize>;
using NonZeroI8 = NonZero<i8>;
using NonZeroI16 = NonZero<i16>;
using NonZeroI32 = NonZero<i32>;
using NonZeroI64 = NonZero<i64>;
using NonZeroI128 = NonZero<i128>;
using NonZeroIsize = NonZero<isize>;

}  // namespace vesk::core::num

namespace vesk::core {

// is_integral_v also accepts bool and the character types, so they are ruled out one by one;
// signed char and unsigned char stay in and parse as numbers. The 128-bit types are named
// separately because is_integral_v can be false for them in strict standard modes.
template <class T>
requires(::std::is_integral_v<T> && !::std::is_same_v<T, bool> && !::std::is_same_v<T, char> &&
         !::std::is_same_v<T, char8_t> && !::std::is_same_v<T, char16_t> && !::std::is_same_v<T, char32_t> &&
         !::std::is_same_v<T, wchar_t>) ||
    ::std::is_same_v<T, i128> || ::std::is_same_v<T, u128> struct FromStr<T> {
  using Err = num::ParseIntError;
  static Result<T, Err> from_str(str s) { return num::from_str_radix<T>(s, 10); }
};

template <class T>
struct FromStr<num::NonZero<T>> {
  using Err = num::ParseIntError;
  static Result<num::NonZero<T>, Err> from_str(str s) {
    Result<T, Err> r = num::from_str_radix<T>(s, 10);
    // Both unchecked accesses rest on this test: the error is read only when present, and the
    // value only after this return was not taken.
    if (r.is_err()) return result::Err(r.unwrap_err_unchecked());
    T v = r.unwrap_unchecked();
    // The text "0" is a valid T, so it passes from_str_radix and has to be rejected here, which
    // also meets the precondition of new_unchecked.
    if (v == 0) return result::Err(num::ParseIntError{num::IntErrorKind::Zero});
    return result::Ok(num::NonZero<T>::new_unchecked(v));
  }
};

template <>
struct FromStr<f32> {
  using Err = num::ParseFloatError;
  // Parsed straight to f32; going through f64 would round twice and could end on a neighbouring
  // value.
  static Result<f32, Err> from_str(str s) noexcept { return num::dec2flt::dec2flt<f32>(s); }
};
template <>
struct FromStr<f64> {
  using Err = num::ParseFloatError;
  static Result<f64, Err> from_str(str s) noexcept { return num::dec2flt::dec2flt<f64>(s); }
};

}  // namespace vesk::core
