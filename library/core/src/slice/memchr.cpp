// Byte search two words at a time with the zero-byte bit test.
#include "vesk/core/slice/memchr.hpp"

namespace vesk::core::slice::memchr {

static constexpr u64 LO = 0x0101010101010101ull;
static constexpr u64 HI = 0x8080808080808080ull;

static VESK_INLINE bool contains_zero_byte(u64 x) noexcept { return ((x - LO) & ~x & HI) != 0; }
static VESK_INLINE u64 load(const u8* p) noexcept {
  u64 w;
  __builtin_memcpy(&w, __builtin_assume_aligned(p, 8), 8);
  return w;
}

Option<usize> memchr_aligned(u8 x, const u8* p, usize len) noexcept {
  usize offset = usize(-reinterpret_cast<uintptr_t>(p)) & 7;
  if (offset > len) offset = len;
  for (usize i = 0; i < offset; ++i)
    if (p[i] == x) return Some(i);
  if (len >= 16) {
    const u64 rep = LO * x;
    while (offset <= len - 16) {
      u64 u = load(p + offset), v = load(p + offset + 8);
      if (contains_zero_byte(u ^ rep) || contains_zero_byte(v ^ rep)) break;
      offset += 16;
    }
  }
  for (usize i = offset; i < len; ++i)
    if (p[i] == x) return Some(i);
  return None;
}

Option<usize> memrchr_raw(u8 x, const u8* p, usize len) noexcept {
  // [0, min_aligned) unaligned prefix, then 16-byte pairs, then the suffix.
  usize min_aligned = usize(-reinterpret_cast<uintptr_t>(p)) & 7;
  if (min_aligned > len) min_aligned = len;
  usize max_aligned = min_aligned + (len - min_aligned) / 16 * 16;
  usize offset = max_aligned;
  for (usize i = len; i > offset; --i)
    if (p[i - 1] == x) return Some(i - 1);
  const u64 rep = LO * x;
  while (offset > min_aligned) {
    u64 u = load(p + offset - 16), v = load(p + offset - 8);
    if (contains_zero_byte(u ^ rep) || contains_zero_byte(v ^ rep)) break;
    offset -= 16;
  }
  for (usize i = offset; i > 0; --i)
    if (p[i - 1] == x) return Some(i - 1);
  return None;
}

}  // namespace vesk::core::slice::memchr
