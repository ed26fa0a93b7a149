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
//
// The block is the first header whose code point exceeds c. A slot index
// (computed at compile time from the tables) holds for every 1024 code points
// the number of headers ending at or before the slot, which narrows the
// binary search to the headers that end inside it, and whether the whole
// slot lies inside one run (then its answer is stored and nothing is read).
inline constexpr unsigned SKIP_SLOT_SHIFT = 10;
inline constexpr usize SKIP_SLOTS = (0x110000 >> SKIP_SLOT_SHIFT) + 2;
struct SkipSlot {
  u8 headers;  // headers ending at or before the slot's first code point
  u8 uniform;  // 0: mixed; 1: no code point of the slot is in the set; 2: all are
};
using SkipIndex = ::std::array<SkipSlot, SKIP_SLOTS>;

// The walk within the block selected by header idx.
template <usize H, usize O>
VESK_INLINE constexpr bool skip_walk(u32 c, usize idx, const u32 (&headers)[H], const u8 (&offsets)[O]) noexcept {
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

template <usize H, usize O>
consteval SkipIndex skip_index(const u32 (&headers)[H], const u8 (&offsets)[O]) {
  static_assert(H < 256);
  SkipIndex out{};
  // Every code point where membership may change: the ends of the runs.
  ::std::array<u32, O + H> bounds{};
  usize nb = 0;
  for (usize k = 0; k < H; ++k) {
    u32 at = k > 0 ? headers[k - 1] & 0x1FFFFF : 0;
    const usize first = headers[k] >> 21;
    const usize end = k + 1 < H ? headers[k + 1] >> 21 : O;
    for (usize i = first; i + 1 < end; ++i) bounds[nb++] = at += offsets[i];
    bounds[nb++] = headers[k] & 0x1FFFFF;
  }
  usize n = 0, b = 0;
  for (usize k = 0; k < SKIP_SLOTS; ++k) {
    const u32 start = u32(k) << SKIP_SLOT_SHIFT;
    const u32 stop = start + (1u << SKIP_SLOT_SHIFT);
    while (n < H && (headers[n] & 0x1FFFFF) <= start) ++n;
    out[k].headers = u8(n);
    while (b < nb && bounds[b] <= start) ++b;
    if (start < 0x110000 && n < H && (b == nb || bounds[b] >= stop))
      out[k].uniform = skip_walk(start, n, headers, offsets) ? 2 : 1;
  }
  return out;
}

template <usize H, usize O>
VESK_INLINE bool skip_search(u32 c, const u32 (&headers)[H], const u8 (&offsets)[O], const SkipIndex& index) noexcept {
  const SkipSlot slot = index[c >> SKIP_SLOT_SHIFT];
  if (slot.uniform) return slot.uniform == 2;
  const u32 key = c << 11;
  // The answer (the number of headers at or below c) lies in [lo, hi].
  usize lo = slot.headers;
  usize hi = index[(c >> SKIP_SLOT_SHIFT) + 1].headers;
  if (hi > H - 1) hi = H - 1;  // the last header lies beyond U+10FFFF
  while (lo < hi) {
    usize mid = lo + (hi - lo) / 2;
    u32 v = headers[mid] << 11;
    if (v <= key)
      lo = mid + 1;  // an exact match selects the block after it
    else
      hi = mid;
  }
  return skip_walk(c, lo, headers, offsets);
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
  char32_t key;
  char32_t mapping[3];
};

// Every mapped character lies below U+20000. The rows are found through an
// index computed at compile time from the table: for every 64 code points a
// byte naming a group (0: no rows), and for each group the 64-bit mask of the
// code points that have rows and the position of its first row. A character's
// row is then its group's first row plus the number of mask bits below it.
inline constexpr u32 MAPPING_LIMIT = 0x20000;
inline constexpr usize MAPPING_SLOTS = MAPPING_LIMIT / 64;

template <usize Groups>
struct MappingIndex {
  u8 slot[MAPPING_SLOTS];
  u64 mask[Groups];
  u16 first[Groups];
};

template <usize N>
consteval usize mapping_groups(const CaseRow (&rows)[N]) {
  usize groups = 1;  // group 0 is the empty one
  for (usize r = 0; r < N; ++r)
    if (r == 0 || rows[r].key / 64 != rows[r - 1].key / 64) ++groups;
  return groups;
}

template <usize Groups, usize N>
consteval MappingIndex<Groups> mapping_index(const CaseRow (&rows)[N]) {
  static_assert(Groups <= 256 && N < 0x10000);
  MappingIndex<Groups> out{};
  usize g = 0;
  for (usize r = 0; r < N; ++r) {
    const char32_t key = rows[r].key;
    if (key >= MAPPING_LIMIT) throw "mapping beyond the indexed range";
    if (r > 0 && key <= rows[r - 1].key) throw "mapping rows out of order";
    if (r == 0 || key / 64 != rows[r - 1].key / 64) {
      ++g;
      out.slot[key / 64] = u8(g);
      out.first[g] = u16(r);
    }
    out.mask[g] |= u64(1) << (key % 64);
  }
  return out;
}

VESK_INLINE unsigned popcount64(u64 x) noexcept {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return unsigned((x * 0x0101010101010101ull) >> 56);
}

// The three characters of c's row, or null when c has no row (it maps to
// itself).
template <usize N, usize Groups>
VESK_INLINE const char32_t* search_mapping(char32_t c, const CaseRow (&rows)[N],
                                           const MappingIndex<Groups>& index) noexcept {
  if (u32(c) >= MAPPING_LIMIT) return nullptr;
  const u8 g = index.slot[u32(c) / 64];
  const unsigned bit = u32(c) % 64;
  const u64 mask = index.mask[g];  // group 0 has no bits
  if (!((mask >> bit) & 1)) return nullptr;
  return rows[index.first[g] + popcount64(mask & ((u64(1) << bit) - 1))].mapping;
}

// Printability within one plane: singletons grouped by high byte, then the
// alternating printable/non-printable run lengths (one byte, or two when
// bit 7 of the first is set), walked from the start with printable = true.
//
// A page index, computed at compile time from the same tables, holds for
// every high byte where its singletons start and the state of the run walk
// at the page's first code point, so a query walks only its own page.
struct PrintablePage {
  u16 singles;       // first low byte of the page in the singleton list
  u8 nsingles;       // how many
  u8 printable;      // walk state at the page start
  u16 normal;        // index of the run length that covers the page start
  u16 rest;          // code points of that run before the page start
};
using PrintableIndex = ::std::array<PrintablePage, 256>;

template <usize U, usize L, usize R>
consteval PrintableIndex printable_index(const u8 (&upper)[U][2], const u8 (&lower)[L], const u8 (&normal)[R]) {
  PrintableIndex out{};
  usize start = 0;
  for (usize i = 0; i < U; ++i) {
    PrintablePage& p = out[upper[i][0]];
    if (p.nsingles == 0) p.singles = u16(start);
    p.nsingles = u8(p.nsingles + upper[i][1]);
    start += upper[i][1];
  }
  if (start != L) throw "singleton counts do not match the low bytes";
  usize i = 0;
  i32 consumed = 0;  // code points covered by the lengths before i
  bool printable = true;
  for (usize h = 0; h < 256; ++h) {
    const i32 at = i32(h << 8);
    for (;;) {
      if (i >= R) break;
      usize j = i;
      i32 v = normal[j++];
      if (v & 0x80) v = (v & 0x7F) << 8 | normal[j++];
      if (at - consumed - v < 0) break;
      consumed += v;
      i = j;
      printable = !printable;
    }
    out[h].printable = printable;
    out[h].normal = u16(i);
    out[h].rest = u16(at - consumed);
  }
  return out;
}

template <usize L, usize R>
VESK_INLINE bool check(u16 x, const u8 (&lower)[L], const u8 (&normal)[R], const PrintableIndex& index) noexcept {
  const PrintablePage& page = index[x >> 8];
  const u8 xlower = u8(x);
  for (usize j = page.singles, e = page.singles + page.nsingles; j < e; ++j)
    if (lower[j] == xlower) return false;
  i32 rest = i32(page.rest) + xlower;
  bool printable = page.printable;
  for (usize i = page.normal; i < R;) {
    i32 v = normal[i++];
    if (v & 0x80) v = (v & 0x7F) << 8 | normal[i++];
    rest -= v;
    if (rest < 0) break;
    printable = !printable;
  }
  return printable;
}

}  // namespace vesk::core::unicode
