// Decimal digits of integers up to 64 bits written straight into a sink that
// lends room at its end (fmt::Room): the length first, from the bit length,
// then the digits back to front, two at a time from a table. The digits are
// not built in a scratch buffer and copied, so nothing reads them back while
// their stores are still in flight.
#pragma once

#include "vesk/core/fmt/mod.hpp"

namespace vesk::core::fmt::decimal {

// "00" "01" ... "99".
inline constexpr struct Pairs {
  char d[200];
  constexpr Pairs() : d() {
    for (int i = 0; i < 100; ++i) {
      d[2 * i] = char('0' + i / 10);
      d[2 * i + 1] = char('0' + i % 10);
    }
  }
} PAIRS;

inline constexpr u64 POW10_U64[20] = {1ull,
                                   10ull,
                                   100ull,
                                   1000ull,
                                   10000ull,
                                   100000ull,
                                   1000000ull,
                                   10000000ull,
                                   100000000ull,
                                   1000000000ull,
                                   10000000000ull,
                                   100000000000ull,
                                   1000000000000ull,
                                   10000000000000ull,
                                   100000000000000ull,
                                   1000000000000000ull,
                                   10000000000000000ull,
                                   100000000000000000ull,
                                   1000000000000000000ull,
                                   10000000000000000000ull};

// The number of decimal digits of n (1 for 0): log10 estimated from the bit
// length (1233 / 4096 just above log10 2), corrected by one comparison. The
// low bit set changes nothing against the even powers from 10 up and makes
// 0 count as one digit.
VESK_INLINE usize len(u64 n) noexcept {
  u64 m = n | 1;
  usize t = (usize(64 - __builtin_clzll(m)) * 1233) >> 12;
  return t + 1 - usize(m < POW10_U64[t]);
}

// Writes the len(n) digits of n so that they end at `end`.
VESK_INLINE void write(u64 n, u8* end) noexcept {
  while (n >= 100) {
    end -= 2;
    __builtin_memcpy(end, PAIRS.d + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10)
    __builtin_memcpy(end - 2, PAIRS.d + 2 * n, 2);
  else
    end[-1] = u8('0' + n);
}

// The Display text of an integer of at most 64 bits into a sink lending room.
template <class W, class T>
VESK_INLINE Result display_into(W& w, T v) {
  using U = ::std::make_unsigned_t<T>;
  bool neg = false;
  U mag = U(v);
  if constexpr (T(-1) < T(0)) {
    neg = v < 0;
    if (neg) mag = U(U(0) - mag);
  }
  usize n = len(u64(mag)) + usize(neg);
  u8* p = Room<W>::take(w, n);
  *p = '-';  // overwritten by the first digit when not negative
  write(u64(mag), p + n);
  Room<W>::commit(w, n);
  return ok();
}

// The integer types whose Display text display_into writes.
template <class T>
inline constexpr bool PLAIN_INT =
    ::std::is_same_v<T, signed char> || ::std::is_same_v<T, short> || ::std::is_same_v<T, int> ||
    ::std::is_same_v<T, long> || ::std::is_same_v<T, long long> || ::std::is_same_v<T, unsigned char> ||
    ::std::is_same_v<T, unsigned short> || ::std::is_same_v<T, unsigned int> || ::std::is_same_v<T, unsigned long> ||
    ::std::is_same_v<T, unsigned long long>;

}  // namespace vesk::core::fmt::decimal
