// The lookup routines behind the generated property tables (private to the
// library; the tables are in unicode_data.cpp and printable.cpp).
#pragma once

#include <array>

#include "vesk/core/base.hpp"

namespace vesk::core::unicode {

// Run-list membership. Each header holds the code point where its block ends
// (bits 0-20) and the index of the block's first run length (bits 21-31); the
// run lengths alternate between code points outside and inside the set, so
// the parity of the run index that contains c is the answer. The last run of
// a block is never read: c lies in it when the others do not reach past c.
template <usize H, usize O>
VESK_INLINE bool skip_search(u32 c, const u32 (&headers)[H], const u8 (&offsets)[O]) noexcept {
  const u32 key = c << 11;
  usize lo = 0, hi = H;
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    u32 v = headers[mid] << 11;
    if (v <= key)
      lo = mid + 1;  // an exact match selects the block after it
    else
      hi = mid;
  }
  const usize idx = lo;  // always < H: the last header lies beyond U+10FFFF
  usize i = headers[idx] >> 21;
  const usize end = idx + 1 < H ? headers[idx + 1] >> 21 : O;
  const u32 prev = idx > 0 ? headers[idx - 1] & 0x1FFFFF : 0;
  const u32 total = c - prev;
  u32 sum = 0;
  for (usize n = end - i - 1; n > 0; --n) {
    sum += offsets[i];
    if (sum > total) break;
    ++i;
  }
  return i % 2 == 1;
}

// Bitset membership: the chunk of c's 1024-code-point block, the word of its
// 64-code-point group in that chunk, and the bit of c in that word. A word is
// stored or derived from a stored one: bit 6 of the mapping inverts it, bit 7
// selects a right shift (else a left rotation) by bits 0-5.
template <usize M, usize C, usize W, usize P>
VESK_INLINE bool bitset_search(u32 c, const u8 (&chunk_map)[M], const u8 (&chunks)[C][16],
                               const u64 (&canonical)[W], const u8 (&mapping)[P][2]) noexcept {
  const u32 word = c / 64;
  const u32 block = word / 16;
  if (block >= M) return false;
  const u8 k = chunks[chunk_map[block]][word % 16];
  u64 w;
  if (k < W) {
    w = canonical[k];
  } else {
    const u8* pair = mapping[k - W];
    w = canonical[pair[0]];
    const u8 m = pair[1];
    if (m & 0x40) w = ~w;
    const unsigned amount = m & 63;
    if (m & 0x80)
      w >>= amount;
    else
      w = (w << amount) | (w >> ((64 - amount) & 63));
  }
  return (w >> (c % 64)) & 1;
}

// One case-mapping row: the key and up to three characters, unused ones 0.
struct CaseRow {
  u32 key;
  u32 mapping[3];
};

// Binary search of a sorted mapping table; no row means c maps to itself.
template <usize N>
VESK_INLINE ::std::array<char32_t, 3> search_mapping(char32_t c, const CaseRow (&rows)[N]) noexcept {
  // Branch-free halving over the sorted keys.
  const CaseRow* base = rows;
  usize len = N;
  while (len > 1) {
    usize half = len / 2;
    base = base[half - 1].key < u32(c) ? base + half : base;
    len -= half;
  }
  if (base->key == u32(c)) return {char32_t(base->mapping[0]), char32_t(base->mapping[1]), char32_t(base->mapping[2])};
  return {c, 0, 0};
}

// Printability within one plane: singletons grouped by high byte, then the
// alternating printable/non-printable run lengths (one byte, or two when
// bit 7 of the first is set).
template <usize U, usize L, usize R>
VESK_INLINE bool check(u16 x, const u8 (&upper)[U][2], const u8 (&lower)[L], const u8 (&normal)[R]) noexcept {
  const u8 xupper = u8(x >> 8);
  const u8 xlower = u8(x);
  usize start = 0;
  for (usize i = 0; i < U; ++i) {
    const u8 u = upper[i][0];
    const usize end = start + upper[i][1];
    if (xupper == u) {
      for (usize j = start; j < end; ++j)
        if (lower[j] == xlower) return false;
    } else if (xupper < u) {
      break;
    }
    start = end;
  }
  i32 rest = x;
  bool printable = true;
  for (usize i = 0; i < R;) {
    i32 v = normal[i++];
    if (v & 0x80) v = (v & 0x7F) << 8 | normal[i++];
    rest -= v;
    if (rest < 0) break;
    printable = !printable;
  }
  return printable;
}

}  // namespace vesk::core::unicode
