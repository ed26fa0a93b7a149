// Binary, octal and hexadecimal digits of integers up to 64 bits. Binary and
// octal take eight digits per step: the bits of a group are spread into the
// bytes of a word by shifts and masks (halves, then quarters, then single
// digits), the word is byte-swapped so that its most significant digit comes
// first in memory, and ASCII is added to all eight bytes at once.
// Hexadecimal takes all sixteen digits in one SSE2 vector. The digit count
// comes from the bit length.
#pragma once

#include <emmintrin.h>

#include "vesk/core/base.hpp"

namespace vesk::core::fmt::radix {

// The eight octal digits of the low 24 bits of v.
VESK_INLINE u64 oct8(u32 v) noexcept {
  u64 x = v & 0xFFFFFFu;
  x = (x | x << 20) & 0x00000FFF00000FFFull;
  x = (x | x << 10) & 0x003F003F003F003Full;
  x = (x | x << 5) & 0x0707070707070707ull;
  return __builtin_bswap64(x) + 0x3030303030303030ull;
}

// The eight binary digits of b.
VESK_INLINE u64 bin8(u32 b) noexcept {
  u64 x = b & 0xFFu;
  x = (x | x << 28) & 0x0000000F0000000Full;
  x = (x | x << 14) & 0x0003000300030003ull;
  x = (x | x << 7) & 0x0101010101010101ull;
  return __builtin_bswap64(x) + 0x3030303030303030ull;
}

// Bits per digit.
template <unsigned Base>
inline constexpr unsigned SHIFT = Base == 2 ? 1 : Base == 8 ? 3 : 4;
// The most digits of a 64-bit value.
template <unsigned Base>
inline constexpr usize MAX_DIGITS = (64 + SHIFT<Base> - 1) / SHIFT<Base>;
// The bytes write() may touch: all sixteen hex digits; the octal and binary
// digits, and at least one whole word.
template <unsigned Base>
inline constexpr usize ROOM = Base == 16 ? 16 : MAX_DIGITS<Base> < 8 ? 8 : MAX_DIGITS<Base>;

// The number of digits of x (1 for 0).
template <unsigned Base>
VESK_INLINE usize digit_count(u64 x) noexcept {
  const usize bits = usize(64 - __builtin_clzll(x | 1));
  return (bits + SHIFT<Base> - 1) / SHIFT<Base>;
}

// The n digits of x in groups of eight, the leading group first.
template <unsigned Base>
VESK_INLINE usize write_groups(u64 x, usize n, u8* out) noexcept {
  constexpr unsigned group_bits = 8 * SHIFT<Base>;
  const usize groups = (n + 7) / 8;
  auto group = [&](usize g) -> u64 {
    const u64 bits = group_bits * g < 64 ? x >> (group_bits * g) : 0;
    if constexpr (Base == 8)
      return oct8(u32(bits));
    else
      return bin8(u32(bits));
  };
  // The leading group holds the digits above the whole groups; its word is
  // shifted so that they come first, and its unused bytes are overwritten by
  // the next group or lie past the text.
  const usize lead = n - 8 * (groups - 1);
  u64 w = group(groups - 1) >> (8 * (8 - lead));
  __builtin_memcpy(out, &w, 8);
  usize pos = lead;
  for (usize g = groups - 1; g-- > 0;) {
    w = group(g);
    __builtin_memcpy(out + pos, &w, 8);
    pos += 8;
  }
  return n;
}

// Writes the digits of x at `out` (lower-case or upper-case letters for
// base 16) and returns their count n. The ROOM<Base> bytes at out may all
// be overwritten.
template <unsigned Base>
VESK_INLINE usize write(u64 x, u8* out, bool upper = false) noexcept {
  const usize n = digit_count<Base>(x);
  if constexpr (Base == 16) {
    // All sixteen digits in one vector: the value shifted up so that its
    // first digit leads, its bytes in memory order, each split into its two
    // nibbles side by side, then ASCII; the digits past the count are
    // zeros that the caller does not take.
    const u64 lead_first = __builtin_bswap64(x << (64 - 4 * n));
    const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(lead_first));
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i nibbles = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(v, 4), low), _mm_and_si128(v, low));
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)),
                                          _mm_set1_epi8(upper ? 'A' - '0' - 10 : 'a' - '0' - 10));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters));
    return n;
  } else {
    return write_groups<Base>(x, n, out);
  }
}

}  // namespace vesk::core::fmt::radix
