// The AVX-512 pre-pass of UTF-8 validation (F, BW and VBMI, chosen at run
// time): the lookup scheme of validate.hpp on 64-byte blocks, the bytes
// before each byte and the table lookups by vpermt2b and vpermb.
// Eight blocks go into one fault word before it is tested, so the loop has
// a few well-predicted branches per 512 bytes; a group with a fault stops
// the pass at the group's start, and the portable validator finds the
// fault's exact place from there. Groups of ASCII that no sequence reaches
// into are only loaded and tested.

// GCC 12 warns that the intrinsics' own "undefined" vectors (the pass-through
// operand of the mask-free forms, which no lane reads) may be used
// uninitialised; the warning is about the compiler's headers, not this code.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include "validate.hpp"

namespace vesk::core::text::validate {

#define VESK_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace {

VESK_AVX512 inline __m512i load(const u8* p) { return _mm512_loadu_si512(reinterpret_cast<const void*>(p)); }

VESK_AVX512 inline __m512i table(const u8 (&t)[16]) {
  return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}
// The wide tables are built once, by the compiler: filled byte by byte at
// every call, each would be read back by a vector load that waits for the
// bytes' stores (tens of cycles a table, which a short text feels).
struct Wide {
  alignas(64) u8 b[64];
};

// A table by high nibble indexed by a byte's top six bits.
constexpr Wide widen(const u8 (&t)[16]) {
  Wide w{};
  for (int i = 0; i < 64; ++i) w.b[i] = t[i >> 2];
  return w;
}
// Indexes into (prev, in) of the byte k places before each byte of in.
constexpr Wide back_index(int k) {
  Wide w{};
  for (int i = 0; i < 64; ++i) w.b[i] = u8(64 + i - k);
  return w;
}
constexpr Wide BYTE1_HIGH_WIDE = widen(BYTE1_HIGH), BYTE2_HIGH_WIDE = widen(BYTE2_HIGH);
constexpr Wide BACK[3] = {back_index(1), back_index(2), back_index(3)};

VESK_AVX512 inline __m512i wide(const Wide& w) { return _mm512_load_si512(w.b); }

struct Tables {
  __m512i byte1_high, byte1_low, byte2_high, third, fourth, high, back1, back2, back3;
};

// Truth tables of vpternlog over (a, b, c).
constexpr int AND3 = 0x80;      // a & b & c
constexpr int AND_XOR = 0x6A;   // (a & b) ^ c
constexpr int OR3 = 0xFE;       // a | b | c

// The fault bits of the block `in` that follows `prev`. Lead is the
// greatest kind of lead byte among the bytes these blocks hold: 2 (none of
// 0xE0 and above), 3 (none of 0xF0 and above) or 4; with fewer kinds of
// lead, fewer bytes must be continuations and less is computed.
template <int Lead>
VESK_AVX512 inline __m512i faults(const Tables& t, __m512i in, __m512i prev) {
  // The byte before each byte, from prev's last one and in's.
  const __m512i p1 = _mm512_permutex2var_epi8(prev, t.back1, in);
  // vpermb reads six bits of each index byte and ignores the top two: a
  // 16-bit shift by two leaves a byte's top six bits at its bottom (what
  // the neighbour shifts in lands in the ignored bits), and the tables by
  // high nibble have each entry four times; the table by low nibble is
  // repeated in every lane.
  const __m512i sc = _mm512_ternarylogic_epi64(_mm512_permutexvar_epi8(_mm512_srli_epi16(p1, 2), t.byte1_high),
                                               _mm512_permutexvar_epi8(p1, t.byte1_low),
                                               _mm512_permutexvar_epi8(_mm512_srli_epi16(in, 2), t.byte2_high), AND3);
  // Bytes that must be continuations: second after a 3- or 4-byte lead, or
  // third after a 4-byte lead; bit 7 of the classes says "a continuation
  // after a continuation", a fault exactly where no lead asked for one.
  if constexpr (Lead == 2) {
    return sc;
  } else {
    __m512i must23 = _mm512_subs_epu8(_mm512_permutex2var_epi8(prev, t.back2, in), t.third);
    if constexpr (Lead == 4)
      must23 = _mm512_or_si512(must23, _mm512_subs_epu8(_mm512_permutex2var_epi8(prev, t.back3, in), t.fourth));
    return _mm512_ternarylogic_epi64(must23, t.high, sc, AND_XOR);
  }
}

template <int Lead>
VESK_AVX512 inline __m512i group_faults(const Tables& t, __m512i a, __m512i b, __m512i c, __m512i d, __m512i prev) {
  return _mm512_ternarylogic_epi64(faults<Lead>(t, a, prev), faults<Lead>(t, b, a),
                                   _mm512_or_si512(faults<Lead>(t, c, b), faults<Lead>(t, d, c)), OR3);
}

// The greatest of the three bytes before p[i] (0 at the start): a lead
// there reaches into the bytes from p[i] on.
inline u32 tail_max(const u8* p, usize i) noexcept {
  u32 m = 0;
  for (usize k = 1; k <= 3 && k <= i; ++k) m = p[i - k] > m ? p[i - k] : m;
  return m;
}

}  // namespace

VESK_AVX512 usize avx512_clean_prefix(const u8* p, usize n) noexcept {
  const Tables t{wide(BYTE1_HIGH_WIDE),
                 table(BYTE1_LOW),
                 wide(BYTE2_HIGH_WIDE),
                 _mm512_set1_epi8(char(0xE0 - 0x80)),
                 _mm512_set1_epi8(char(0xF0 - 0x80)),
                 _mm512_set1_epi8(char(0x80)),
                 wide(BACK[0]),
                 wide(BACK[1]),
                 wide(BACK[2])};
  const __m512i lead3 = _mm512_set1_epi8(char(0xE0)), lead4 = _mm512_set1_epi8(char(0xF0));
  __m512i prev = _mm512_setzero_si512();
  usize i = 0;
  while (i + 512 <= n) {
    const __m512i a = load(p + i), b = load(p + i + 64), c = load(p + i + 128), d = load(p + i + 192);
    const __m512i a2 = load(p + i + 256), b2 = load(p + i + 320), c2 = load(p + i + 384), d2 = load(p + i + 448);
    // The greatest byte of the group and of the three before it decides
    // which faults can occur: none but those of the bytes before it when
    // it is ASCII.
    const __m512i m = _mm512_max_epu8(_mm512_max_epu8(_mm512_max_epu8(a, b), _mm512_max_epu8(c, d)),
                                      _mm512_max_epu8(_mm512_max_epu8(a2, b2), _mm512_max_epu8(c2, d2)));
    const u32 tail = tail_max(p, i);
    __m512i e;
    if (_mm512_movepi8_mask(m) == 0 && tail < 0xC0) {
      prev = d2;
      i += 512;
      continue;
    } else if (_mm512_cmpge_epu8_mask(m, lead3) == 0 && tail < 0xE0) {
      e = _mm512_or_si512(group_faults<2>(t, a, b, c, d, prev), group_faults<2>(t, a2, b2, c2, d2, d));
    } else if (_mm512_cmpge_epu8_mask(m, lead4) == 0 && tail < 0xF0) {
      e = _mm512_or_si512(group_faults<3>(t, a, b, c, d, prev), group_faults<3>(t, a2, b2, c2, d2, d));
    } else {
      e = _mm512_or_si512(group_faults<4>(t, a, b, c, d, prev), group_faults<4>(t, a2, b2, c2, d2, d));
    }
    if (_mm512_test_epi8_mask(e, e) != 0) return i;
    prev = d2;
    i += 512;
  }
  while (i + 64 <= n) {
    const __m512i in = load(p + i);
    const __m512i e = faults<4>(t, in, prev);
    if (_mm512_test_epi8_mask(e, e) != 0) break;
    prev = in;
    i += 64;
  }
  return i;
}

}  // namespace vesk::core::text::validate
