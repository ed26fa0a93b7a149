// Integer text forms.
#include "vesk/core/fmt/mod.hpp"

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

template <class U>
Result fmt_decimal(U magnitude, bool is_nonnegative, Formatter& f) {
  u8 buf[39];
  usize pos = sizeof buf;
  do {
    buf[--pos] = u8('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return f.pad_integral(is_nonnegative, "", str::from_utf8_unchecked(buf + pos, sizeof buf - pos));
}

template <class U>
Result fmt_radix(U x, unsigned base, bool upper, str prefix, Formatter& f) {
  u8 buf[128];
  usize pos = sizeof buf;
  do {
    unsigned d = unsigned(x % base);
    buf[--pos] = u8(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
    x /= base;
  } while (x != 0);
  return f.pad_integral(true, prefix, str::from_utf8_unchecked(buf + pos, sizeof buf - pos));
}

template <class T>
Result display_int(T v, Formatter& f) {
  using U = unsigned_t<T>;
  if constexpr (T(-1) < T(0)) {
    bool nonneg = v >= 0;
    U mag = nonneg ? U(v) : U(U(0) - U(v));
    return fmt_decimal(mag, nonneg, f);
  } else {
    return fmt_decimal(U(v), true, f);
  }
}

template <class T>
Result debug_int(T v, Formatter& f) {
  using U = unsigned_t<T>;
  if (f.debug_lower_hex()) return fmt_radix(U(v), 16, false, "0x", f);
  if (f.debug_upper_hex()) return fmt_radix(U(v), 16, true, "0x", f);
  return display_int(v, f);
}

}  // namespace

#define VESK_INT_FORMS(T)                                                    \
  Result Display<T>::fmt(const T& v, Formatter& f) { return display_int(v, f); } \
  Result Debug<T>::fmt(const T& v, Formatter& f) { return debug_int(v, f); }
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
