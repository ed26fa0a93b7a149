// Byte search. The vector paths compare one byte against 16 (SSE2) or 32
// (AVX2) at a time and turn the comparison into a bit mask, lowest byte
// lowest bit. Every load stays inside [p, p + n): the span's first vector
// and its last block are loaded unaligned, the blocks between aligned, and a
// load that overlaps bytes already searched cannot report them, since they
// held no match. The word-at-a-time scans are the portable path.
#include "vesk/core/slice/memchr.hpp"

#include <immintrin.h>

#include "vesk/core/cpu.hpp"

namespace vesk::core::slice::memchr {

namespace {

constexpr u64 LO = 0x0101010101010101ull;
constexpr u64 HI = 0x8080808080808080ull;

VESK_INLINE bool contains_zero_byte(u64 x) noexcept { return ((x - LO) & ~x & HI) != 0; }
VESK_INLINE u64 load_word(const u8* p) noexcept {
  u64 w;
  __builtin_memcpy(&w, __builtin_assume_aligned(p, 8), 8);
  return w;
}

VESK_INLINE const u8* align_up(const u8* p, usize a) noexcept {
  return reinterpret_cast<const u8*>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~uintptr_t(a - 1));
}
VESK_INLINE const u8* align_down(const u8* p, usize a) noexcept {
  return reinterpret_cast<const u8*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(a - 1));
}

}  // namespace

namespace detail {

// SSE2 ---------------------------------------------------------------------

VESK_INLINE u32 eq16(__m128i v, __m128i x) noexcept { return u32(_mm_movemask_epi8(_mm_cmpeq_epi8(v, x))); }
VESK_INLINE __m128i ld16(const u8* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
VESK_INLINE __m128i lda16(const u8* p) noexcept { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// The 64-bit mask of four 16-byte comparisons.
VESK_INLINE u64 mask4x16(__m128i a, __m128i b, __m128i c, __m128i d) noexcept {
  return u64(u32(_mm_movemask_epi8(a))) | u64(u32(_mm_movemask_epi8(b))) << 16 |
         u64(u32(_mm_movemask_epi8(c))) << 32 | u64(u32(_mm_movemask_epi8(d))) << 48;
}

// Four vectors from q, compared; true when any byte matched.
struct Block16 {
  __m128i a, b, c, d;
  VESK_INLINE Block16(const u8* q, __m128i x, bool aligned) noexcept
      : a(_mm_cmpeq_epi8(aligned ? lda16(q) : ld16(q), x)),
        b(_mm_cmpeq_epi8(aligned ? lda16(q + 16) : ld16(q + 16), x)),
        c(_mm_cmpeq_epi8(aligned ? lda16(q + 32) : ld16(q + 32), x)),
        d(_mm_cmpeq_epi8(aligned ? lda16(q + 48) : ld16(q + 48), x)) {}
  VESK_INLINE bool any() const noexcept {
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0;
  }
  VESK_INLINE u64 mask() const noexcept { return mask4x16(a, b, c, d); }
};

// n >= 16. Spans up to 64 bytes take two overlapping vectors or two pairs;
// longer ones the first vector, aligned blocks of four, and one last block
// ending at the span's end that overlaps what the loop already searched.
Option<usize> memchr_sse2(u8 byte, const u8* p, usize n) noexcept {
  const __m128i x = _mm_set1_epi8(char(byte));
  const u8* end = p + n;
  if (u32 m = eq16(ld16(p), x)) return Some(usize(__builtin_ctz(m)));
  if (n <= 32) {
    if (u32 m = eq16(ld16(end - 16), x)) return Some(n - 16 + usize(__builtin_ctz(m)));
    return None;
  }
  if (n <= 64) {
    if (u32 m = eq16(ld16(p + 16), x)) return Some(16 + usize(__builtin_ctz(m)));
    if (u32 m = eq16(ld16(end - 32), x)) return Some(n - 32 + usize(__builtin_ctz(m)));
    if (u32 m = eq16(ld16(end - 16), x)) return Some(n - 16 + usize(__builtin_ctz(m)));
    return None;
  }
  // The loop compares pointers only: the remaining length is not kept.
  const u8* const last = end - 64;
  for (const u8* q = align_up(p + 1, 16); q < last; q += 64) {
    Block16 blk(q, x, true);
    if (blk.any()) return Some(usize(q - p) + usize(__builtin_ctzll(blk.mask())));
  }
  Block16 blk(end - 64, x, false);
  if (blk.any()) return Some(n - 64 + usize(__builtin_ctzll(blk.mask())));
  return None;
}

// n >= 16. The mirror image of memchr_sse2.
Option<usize> memrchr_sse2(u8 byte, const u8* p, usize n) noexcept {
  const __m128i x = _mm_set1_epi8(char(byte));
  const u8* end = p + n;
  if (u32 m = eq16(ld16(end - 16), x)) return Some(n - 16 + usize(31 - __builtin_clz(m)));
  if (n <= 32) {
    if (u32 m = eq16(ld16(p), x)) return Some(usize(31 - __builtin_clz(m)));
    return None;
  }
  if (n <= 64) {
    if (u32 m = eq16(ld16(end - 32), x)) return Some(n - 32 + usize(31 - __builtin_clz(m)));
    if (u32 m = eq16(ld16(p + 16), x)) return Some(16 + usize(31 - __builtin_clz(m)));
    if (u32 m = eq16(ld16(p), x)) return Some(usize(31 - __builtin_clz(m)));
    return None;
  }
  const u8* const first = p + 64;
  for (const u8* q = align_down(end - 1, 16); q > first;) {  // the bytes below q remain
    q -= 64;
    Block16 blk(q, x, true);
    if (blk.any()) return Some(usize(q - p) + usize(63 - __builtin_clzll(blk.mask())));
  }
  Block16 blk(p, x, false);
  if (blk.any()) return Some(usize(63 - __builtin_clzll(blk.mask())));
  return None;
}

// AVX2 ---------------------------------------------------------------------

#define VESK_AVX2 __attribute__((target("avx2")))

VESK_AVX2 VESK_INLINE u32 eq32(__m256i v, __m256i x) noexcept {
  return u32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, x)));
}
VESK_AVX2 VESK_INLINE __m256i ld32(const u8* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
VESK_AVX2 VESK_INLINE __m256i lda32(const u8* p) noexcept {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
// The 128-bit mask of four 32-byte comparisons, as its lowest set bit.
VESK_AVX2 VESK_INLINE usize first4(__m256i a, __m256i b, __m256i c, __m256i d) noexcept {
  u64 lo = u64(u32(_mm256_movemask_epi8(a))) | u64(u32(_mm256_movemask_epi8(b))) << 32;
  if (lo != 0) return usize(__builtin_ctzll(lo));
  u64 hi = u64(u32(_mm256_movemask_epi8(c))) | u64(u32(_mm256_movemask_epi8(d))) << 32;
  return 64 + usize(__builtin_ctzll(hi));
}
VESK_AVX2 VESK_INLINE usize last4(__m256i a, __m256i b, __m256i c, __m256i d) noexcept {
  u64 hi = u64(u32(_mm256_movemask_epi8(c))) | u64(u32(_mm256_movemask_epi8(d))) << 32;
  if (hi != 0) return 64 + usize(63 - __builtin_clzll(hi));
  u64 lo = u64(u32(_mm256_movemask_epi8(a))) | u64(u32(_mm256_movemask_epi8(b))) << 32;
  return usize(63 - __builtin_clzll(lo));
}

struct Block32 {
  __m256i a, b, c, d;
  VESK_AVX2 VESK_INLINE Block32(const u8* q, __m256i x, bool aligned) noexcept
      : a(_mm256_cmpeq_epi8(aligned ? lda32(q) : ld32(q), x)),
        b(_mm256_cmpeq_epi8(aligned ? lda32(q + 32) : ld32(q + 32), x)),
        c(_mm256_cmpeq_epi8(aligned ? lda32(q + 64) : ld32(q + 64), x)),
        d(_mm256_cmpeq_epi8(aligned ? lda32(q + 96) : ld32(q + 96), x)) {}
  // movemask and a test cost fewer micro-ops than vptest on some cores.
  VESK_AVX2 VESK_INLINE bool any() const noexcept {
    return _mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d))) != 0;
  }
};

// n >= 32. The same shape as memchr_sse2 with 32-byte vectors.
VESK_AVX2 Option<usize> memchr_avx2(u8 byte, const u8* p, usize n) noexcept {
  const __m256i x = _mm256_set1_epi8(char(byte));
  const u8* end = p + n;
  if (u32 m = eq32(ld32(p), x)) return Some(usize(__builtin_ctz(m)));
  if (n <= 64) {
    if (u32 m = eq32(ld32(end - 32), x)) return Some(n - 32 + usize(__builtin_ctz(m)));
    return None;
  }
  if (n <= 128) {
    if (u32 m = eq32(ld32(p + 32), x)) return Some(32 + usize(__builtin_ctz(m)));
    if (u32 m = eq32(ld32(end - 64), x)) return Some(n - 64 + usize(__builtin_ctz(m)));
    if (u32 m = eq32(ld32(end - 32), x)) return Some(n - 32 + usize(__builtin_ctz(m)));
    return None;
  }
  const u8* const last = end - 128;
  for (const u8* q = align_up(p + 1, 32); q < last; q += 128) {
    Block32 blk(q, x, true);
    if (blk.any()) return Some(usize(q - p) + first4(blk.a, blk.b, blk.c, blk.d));
  }
  Block32 blk(end - 128, x, false);
  if (blk.any()) return Some(n - 128 + first4(blk.a, blk.b, blk.c, blk.d));
  return None;
}

// n >= 32.
VESK_AVX2 Option<usize> memrchr_avx2(u8 byte, const u8* p, usize n) noexcept {
  const __m256i x = _mm256_set1_epi8(char(byte));
  const u8* end = p + n;
  if (u32 m = eq32(ld32(end - 32), x)) return Some(n - 32 + usize(31 - __builtin_clz(m)));
  if (n <= 64) {
    if (u32 m = eq32(ld32(p), x)) return Some(usize(31 - __builtin_clz(m)));
    return None;
  }
  if (n <= 128) {
    if (u32 m = eq32(ld32(end - 64), x)) return Some(n - 64 + usize(31 - __builtin_clz(m)));
    if (u32 m = eq32(ld32(p + 32), x)) return Some(32 + usize(31 - __builtin_clz(m)));
    if (u32 m = eq32(ld32(p), x)) return Some(usize(31 - __builtin_clz(m)));
    return None;
  }
  const u8* const first = p + 128;
  for (const u8* q = align_down(end - 1, 32); q > first;) {
    q -= 128;
    Block32 blk(q, x, true);
    if (blk.any()) return Some(usize(q - p) + last4(blk.a, blk.b, blk.c, blk.d));
  }
  Block32 blk(p, x, false);
  if (blk.any()) return Some(last4(blk.a, blk.b, blk.c, blk.d));
  return None;
}

}  // namespace detail

using detail::memchr_avx2;
using detail::memchr_sse2;
using detail::memrchr_avx2;
using detail::memrchr_sse2;

Option<usize> memchr_long(u8 x, const u8* p, usize n) noexcept {
  if (n >= 32 && cpu::have_avx2()) return memchr_avx2(x, p, n);
  return memchr_sse2(x, p, n);
}

Option<usize> memrchr_long(u8 x, const u8* p, usize n) noexcept {
  if (n >= 32 && cpu::have_avx2()) return memrchr_avx2(x, p, n);
  return memrchr_sse2(x, p, n);
}

Option<usize> memchr_portable(u8 x, const u8* p, usize len) noexcept {
  usize offset = usize(-reinterpret_cast<uintptr_t>(p)) & 7;
  if (offset > len) offset = len;
  for (usize i = 0; i < offset; ++i)
    if (p[i] == x) return Some(i);
  if (len >= 16) {
    const u64 rep = LO * x;
    while (offset <= len - 16) {
      u64 u = load_word(p + offset), v = load_word(p + offset + 8);
      if (contains_zero_byte(u ^ rep) || contains_zero_byte(v ^ rep)) break;
      offset += 16;
    }
  }
  for (usize i = offset; i < len; ++i)
    if (p[i] == x) return Some(i);
  return None;
}

Option<usize> memrchr_portable(u8 x, const u8* p, usize len) noexcept {
  // [0, min_aligned) unaligned prefix, then 16-byte pairs, then the suffix.
  usize min_aligned = usize(-reinterpret_cast<uintptr_t>(p)) & 7;
  if (min_aligned > len) min_aligned = len;
  usize max_aligned = min_aligned + (len - min_aligned) / 16 * 16;
  usize offset = max_aligned;
  for (usize i = len; i > offset; --i)
    if (p[i - 1] == x) return Some(i - 1);
  const u64 rep = LO * x;
  while (offset > min_aligned) {
    u64 u = load_word(p + offset - 16), v = load_word(p + offset - 8);
    if (contains_zero_byte(u ^ rep) || contains_zero_byte(v ^ rep)) break;
    offset -= 16;
  }
  for (usize i = offset; i > 0; --i)
    if (p[i - 1] == x) return Some(i - 1);
  return None;
}

}  // namespace vesk::core::slice::memchr
