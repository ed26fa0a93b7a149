// Binary, octal and hexadecimal digits of integers up to 64 bits, eight
// digits per step: the bits of a group are spread into the bytes of a word
// by shifts and masks (halves, then quarters, then single digits), the word
// is byte-swapped so that its most significant digit comes first in memory,
// and ASCII is added to all eight bytes at once. The digit count comes from
// the bit length, so nothing depends on the value's digits but the stores.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::core::fmt::radix {

// The eight hex digits of v, first digit in the low byte.
VESK_INLINE u64 hex8(u32 v, bool upper) noexcept {
  u64 x = v;
  x = (x | x << 16) & 0x0000FFFF0000FFFFull;
  x = (x | x << 8) & 0x00FF00FF00FF00FFull;
  x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
  x = __builtin_bswap64(x);
  // 1 in each byte whose digit is 10 or more.
  const u64 letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  return x + 0x3030303030303030ull + letters * (upper ? 7 : 39);
}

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
inline constexpr unsigned kShift = Base == 2 ? 1 : Base == 8 ? 3 : 4;
// The most digits of a 64-bit value.
template <unsigned Base>
inline constexpr usize kMaxDigits = (64 + kShift<Base> - 1) / kShift<Base>;
// The bytes write() may touch: the digits, and at least one whole word.
template <unsigned Base>
inline constexpr usize kRoom = kMaxDigits<Base> < 8 ? 8 : kMaxDigits<Base>;

// The number of digits of x (1 for 0).
template <unsigned Base>
VESK_INLINE usize digit_count(u64 x) noexcept {
  const usize bits = usize(64 - __builtin_clzll(x | 1));
  return (bits + kShift<Base> - 1) / kShift<Base>;
}

// Writes the digits of x at `out` (lower-case or upper-case letters for
// base 16) and returns their count n. Bytes up to out + max(n, 8) may be
// overwritten (kRoom<Base> in all).
template <unsigned Base>
VESK_INLINE usize write(u64 x, u8* out, bool upper = false) noexcept {
  constexpr unsigned group_bits = 8 * kShift<Base>;
  const usize n = digit_count<Base>(x);
  if constexpr (Base == 16) {
    // Both words always, selected rather than branched on: the leading
    // one (the high word's digits, or the low word's when they are all),
    // then the low word after it, past the text when it was the leading one.
    const u64 hi = hex8(u32(x >> 32), upper), lo = hex8(u32(x), upper);
    const bool two = n > 8;
    const usize lead = two ? n - 8 : n;
    const u64 first = (two ? hi : lo) >> (8 * (8 - lead));
    __builtin_memcpy(out, &first, 8);
    __builtin_memcpy(out + lead, &lo, 8);
    return n;
  }
  const usize groups = (n + 7) / 8;
  auto group = [&](usize g) -> u64 {
    const u64 bits = group_bits * g < 64 ? x >> (group_bits * g) : 0;
    if constexpr (Base == 16)
      return hex8(u32(bits), upper);
    else if constexpr (Base == 8)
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

}  // namespace vesk::core::fmt::radix
