// Integers from text in radix 2 to 36.
#include "vesk/core/macros.hpp"
#include "vesk/core/num/mod.hpp"

namespace vesk::core::num {

str ParseIntError::description() const noexcept {
  switch (kind_) {
    case IntErrorKind::Empty: return "cannot parse integer from empty string";
    case IntErrorKind::InvalidDigit: return "invalid digit found in string";
    case IntErrorKind::PosOverflow: return "number too large to fit in target type";
    case IntErrorKind::NegOverflow: return "number too small to fit in target type";
    case IntErrorKind::Zero: return "number would be zero for non-zero type";
  }
  return "";
}
core::fmt::Result ParseIntError::fmt_display(core::fmt::Formatter& f) const { return f.pad(description()); }
namespace {
struct KindName {
  str name;
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return f.write_str(name); }
};
}  // namespace
core::fmt::Result ParseIntError::fmt_debug(core::fmt::Formatter& f) const {
  static constexpr str NAMES[] = {"Empty", "InvalidDigit", "PosOverflow", "NegOverflow", "Zero"};
  KindName k{NAMES[u8(kind_)]};
  return f.debug_struct_field1_finish("ParseIntError", "kind", core::fmt::DynDebug::of(k));
}

core::fmt::Result TryFromIntError::fmt_display(core::fmt::Formatter& f) const {
  return f.pad("out of range integral type conversion attempted");
}
core::fmt::Result TryFromIntError::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("TryFromIntError", core::fmt::DynDebug::of(unit_));
}

namespace {

[[noreturn]] VESK_COLD void bad_radix(u32 radix, const Location& loc) {
  // A formatted message: the payload is built from the arguments when the
  // panic is reported, so nothing points into this frame once it unwinds.
  panicking::panic_fmt(VESK_FORMAT_ARGS("from_str_radix_int: must lie in the range `[2, 36]` - found {}", radix), loc);
}

// The value of the digit c in the radix, or a value >= radix when invalid.
VESK_INLINE u32 to_digit(u8 c, u32 radix) noexcept {
  u32 d = u32(c) - '0';
  if (radix <= 10) return d;
  if (d < 10) return d;
  u32 l = (u32(c) | 0x20) - 'a';
  return l < 26 ? l + 10 : 99;
}

// The most decimal digits that any value can have without overflowing T.
template <class T>
constexpr usize safe_decimal_digits() {
  using U = decltype(T(0) + T(0) + 0u);  // wide enough for the magnitude of T's maximum
  U max = U(T(-1) < T(0) ? T(~T(0) ^ (T(1) << (sizeof(T) * 8 - 1))) : T(~T(0)));
  usize n = 0;
  for (U p = 9; p <= max; p = p * 10 + 9) {
    ++n;
    if (p > max / 10) break;
  }
  return n;
}

// Eight ASCII bytes, first digit lowest: whether all are digits.
VESK_INLINE bool eight_digits(u64 w) noexcept {
  // A byte below '0' shows in the high bit after subtracting '0', one above
  // '9' after adding 0x46; the lowest bad byte shows whatever the others do.
  return (((w - 0x3030303030303030ull) | (w + 0x4646464646464646ull)) & 0x8080808080808080ull) == 0;
}
// Their value, 0 to 99999999: pairs, then quadruples, then the whole.
VESK_INLINE u32 eight_digits_value(u64 w) noexcept {
  w -= 0x3030303030303030ull;
  w = w * 10 + (w >> 8);
  w = (((w & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((w >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
      32;
  return u32(w);
}

constexpr u32 POW10U32[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The 4 to 7 bytes at s as the last bytes of an eight-byte word whose first
// bytes are '0', so that the word reads as the same number. Two loads that
// may overlap cover the bytes (the shared ones agree), without a loop.
VESK_INLINE u64 short_digit_word(const u8* s, usize n) noexcept {
  u32 lo, hi;
  __builtin_memcpy(&lo, s, 4);
  __builtin_memcpy(&hi, s + n - 4, 4);
  const u64 w = u64(lo) | (u64(hi) << (8 * (n - 4)));
  const usize pad = 8 * (8 - n);  // 8 to 32
  return (w << pad) | (0x3030303030303030ull >> (64 - pad));
}

// The value of the 1 to 16 decimal digits at s, or false when one of them is
// not a digit.
VESK_INLINE bool short_decimal_value(const u8* s, usize n, u64& m) noexcept {
  u64 v = 0;
  if (n >= 8) {
    // The last eight in one word, those before them one by one.
    u64 w;
    __builtin_memcpy(&w, s + n - 8, 8);
    if (!eight_digits(w)) return false;
    for (usize i = 0; i < n - 8; ++i) {
      u32 d = u32(s[i]) - '0';
      if (d > 9) return false;
      v = v * 10 + d;
    }
    v = v * 100000000u + eight_digits_value(w);
  } else if (n >= 4) {
    const u64 w = short_digit_word(s, n);
    if (!eight_digits(w)) return false;
    v = eight_digits_value(w);
  } else {
    for (usize i = 0; i < n; ++i) {
      u32 d = u32(s[i]) - '0';
      if (d > 9) return false;
      v = v * 10 + d;
    }
  }
  m = v;
  return true;
}

// Decimal text for a type of at most 32 bits. An in-range number without
// leading zeros has at most one digit more than those that never overflow
// the type: those are all checked first, their value is formed in 64 bits,
// where it cannot wrap, and one comparison then finds an overflow, which
// only the last digit can cause. A leaf: it calls nothing.
template <class T>
[[gnu::noinline]] Result<T, ParseIntError> parse_short_decimal(str text) noexcept {
  using E = ParseIntError;
  using U = ::std::make_unsigned_t<T>;
  constexpr bool is_signed = T(-1) < T(0);
  constexpr usize DIGITS = safe_decimal_digits<T>() + 1;
  constexpr u64 max = u64(U(-1)) >> (is_signed ? 1 : 0);
  const u8* s = text.as_ptr();
  usize n = text.len();
  if (n == 0) return Err(E{IntErrorKind::Empty});
  bool negative = false;
  if (s[0] == '+' || (is_signed && s[0] == '-')) {
    negative = s[0] == '-';
    s++;
    n--;
    if (n == 0) return Err(E{IntErrorKind::InvalidDigit});
  }
  const IntErrorKind overflow = negative ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow;
  const u64 limit = max + negative;
  u64 m;
  if (VESK_UNLIKELY(n > DIGITS)) {
    // Leading zeros leave the value as it is. Past them, the first DIGITS
    // digits are at least ten to the power DIGITS - 1, so one more digit
    // overflows, unless the value or that digit is already wrong.
    while (n > DIGITS && *s == '0') {
      s++;
      n--;
    }
    if (n > DIGITS) {
      if (!short_decimal_value(s, DIGITS, m)) return Err(E{IntErrorKind::InvalidDigit});
      if (m <= limit && u32(s[DIGITS]) - '0' > 9) return Err(E{IntErrorKind::InvalidDigit});
      return Err(E{overflow});
    }
  }
  if (!short_decimal_value(s, n, m)) return Err(E{IntErrorKind::InvalidDigit});
  if (m > limit) return Err(E{overflow});
  return Ok(negative ? T(U(0) - U(m)) : T(m));
}

// Any text in any radix from 2 to 36.
template <class T>
VESK_INLINE Result<T, ParseIntError> parse_int(str text, u32 radix) noexcept {
  using E = ParseIntError;
  constexpr bool is_signed = T(-1) < T(0);
  const u8* s = text.as_ptr();
  usize len = text.len();
  if (len == 0) return Err(E{IntErrorKind::Empty});

  bool negative = false;
  if (len == 1 && (s[0] == '+' || s[0] == '-')) return Err(E{IntErrorKind::InvalidDigit});
  if (s[0] == '+') {
    s++;
    len--;
  } else if (is_signed && s[0] == '-') {
    s++;
    len--;
    negative = true;
  }

  T result = 0;
  usize i = 0;
  if (sizeof(T) > 4 && radix == 10) {
    constexpr usize SAFE = safe_decimal_digits<T>();
    // The digits that cannot overflow, eight at a time while there are
    // eight, as a magnitude; the rest go through the checked loop below.
    using M = decltype(T(0) + T(0) + 0u);
    const usize n = len < SAFE ? len : SAFE;
    M m = 0;
    if constexpr (SAFE >= 8) {
      for (; i + 8 <= n; i += 8) {
        u64 w;
        __builtin_memcpy(&w, s + i, 8);
        if (!eight_digits(w)) return Err(E{IntErrorKind::InvalidDigit});
        m = M(m * 100000000u + eight_digits_value(w));
      }
    }
    if (n - i >= 4) {
      // The last four to seven of them in one word.
      const usize r = n - i;
      const u64 w = short_digit_word(s + i, r);
      if (!eight_digits(w)) return Err(E{IntErrorKind::InvalidDigit});
      m = M(m * POW10U32[r] + eight_digits_value(w));
      i = n;
    }
    for (; i < n; ++i) {
      u32 d = u32(s[i]) - '0';
      if (d > 9) return Err(E{IntErrorKind::InvalidDigit});
      m = M(m * 10u + d);
    }
    result = negative ? T(T(0) - T(m)) : T(m);
    if (i == len) return Ok(result);
    // One more digit may still fit (a ten-digit i32, a twenty-digit u64).
    if (len == SAFE + 1) {
      u32 d = u32(s[i]) - '0';
      if (d > 9) return Err(E{IntErrorKind::InvalidDigit});
      T mul;
      if (__builtin_mul_overflow(result, T(10), &mul) ||
          (negative ? __builtin_sub_overflow(mul, T(d), &result) : __builtin_add_overflow(mul, T(d), &result)))
        return Err(E{negative ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow});
      return Ok(result);
    }
  } else if (radix <= 16 && len <= sizeof(T) * 2 - (is_signed ? 1 : 0)) {
    if (negative) {
      for (usize i = 0; i < len; ++i) {
        u32 d = to_digit(s[i], radix);
        if (d >= radix) return Err(E{IntErrorKind::InvalidDigit});
        result = T(result * T(radix) - T(d));
      }
    } else {
      for (usize i = 0; i < len; ++i) {
        u32 d = to_digit(s[i], radix);
        if (d >= radix) return Err(E{IntErrorKind::InvalidDigit});
        result = T(result * T(radix) + T(d));
      }
    }
    return Ok(result);
  }
  IntErrorKind overflow = negative ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow;
  for (; i < len; ++i) {
    T mul;
    bool mul_over = __builtin_mul_overflow(result, T(radix), &mul);
    u32 d = to_digit(s[i], radix);
    if (d >= radix) return Err(E{IntErrorKind::InvalidDigit});
    if (mul_over) return Err(E{overflow});
    bool add_over = negative ? __builtin_sub_overflow(mul, T(d), &result) : __builtin_add_overflow(mul, T(d), &result);
    if (add_over) return Err(E{overflow});
  }
  return Ok(result);
}

}  // namespace

template <class T>
Result<T, ParseIntError> from_str_radix(str s, u32 radix, const Location& loc) {
  if (VESK_UNLIKELY(radix < 2 || radix > 36)) bad_radix(radix, loc);
  if constexpr (sizeof(T) <= 4) {
    if (radix == 10) return parse_short_decimal<T>(s);
  }
  return parse_int<T>(s, radix);
}

#define VESK_NUM_INSTANCE(T) template Result<T, ParseIntError> from_str_radix<T>(str, u32, const Location&);
VESK_NUM_PARSE_INTS(VESK_NUM_INSTANCE)

}  // namespace vesk::core::num
