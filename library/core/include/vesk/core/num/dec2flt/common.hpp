// Shared pieces of decimal-to-float conversion: the byte cursor and the
// not-yet-assembled binary result.
#pragma once

#include "vesk/core/num/diy_float.hpp"

namespace vesk::core::num::dec2flt::common {

// A float before assembly: the explicit mantissa bits and the biased
// exponent. A negative exponent marks a result that is not yet decided.
struct BiasedFp {
  u64 f;
  i32 e;
  static constexpr BiasedFp zero_pow2(i32 e) noexcept { return BiasedFp{0, e}; }
  friend constexpr bool operator==(const BiasedFp&, const BiasedFp&) = default;
};

// The byte cursor of the scanners: the bytes not consumed yet.
struct AsciiStr {
  const u8* ptr;
  const u8* end;

  constexpr usize len() const noexcept { return usize(end - ptr); }
  constexpr bool is_empty() const noexcept { return ptr == end; }
  constexpr bool first_is(u8 c) const noexcept { return ptr != end && *ptr == c; }
  constexpr bool first_is2(u8 a, u8 b) const noexcept { return ptr != end && (*ptr == a || *ptr == b); }
  constexpr bool first_is_digit() const noexcept { return ptr != end && u8(*ptr - '0') < 10; }
  constexpr void step() noexcept { ++ptr; }
  constexpr void step_by(usize n) noexcept { ptr += n; }
  // The next eight bytes as a little-endian word; len() >= 8.
  u64 read_u64() const noexcept {
    u64 v;
    __builtin_memcpy(&v, ptr, 8);
    return v;
  }
};

// Eight ASCII digits in the little-endian word v?
constexpr bool is_8digits(u64 v) noexcept {
  u64 a = v + 0x4646464646464646;
  u64 b = v - 0x3030303030303030;
  return ((a | b) & 0x8080808080808080) == 0;
}
// The value of eight ASCII digits (the first byte is the most significant).
constexpr u32 parse_8digits(u64 v) noexcept {
  constexpr u64 MASK = 0x000000FF000000FF;
  constexpr u64 MUL1 = 0x000F424000000064;  // 100 + (1000000 << 32)
  constexpr u64 MUL2 = 0x0000271000000001;  // 1 + (10000 << 32)
  v -= 0x3030303030303030;
  v = v * 10 + (v >> 8);
  v = (((v & MASK) * MUL1) + (((v >> 16) & MASK) * MUL2)) >> 32;
  return u32(v);
}

}  // namespace vesk::core::num::dec2flt::common
