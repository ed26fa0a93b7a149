// Byte search, short block copies and the slice range panics.
#include <string.h>

#include "harness.hpp"
#include "vesk/core/slice/copy.hpp"
#include "vesk/core/str/mod.hpp"

using namespace vesk;
namespace mc = core::slice::memchr;

// memchr and memrchr against a plain scan and the portable word scan, and
// each vector path on its own, over lengths that cover every block size of
// the vector loops, alignments on both sides of a 32-byte boundary, and
// every position of the byte (also with decoys around it).
VESK_TEST(memchr_against_scan) {
  // Room for the largest shift plus the longest text: 63 + 299 = 362 bytes. The 64-byte alignment
  // makes each shift an exact offset from a block boundary.
  alignas(64) static u8 buf[400];
  __builtin_cpu_init();
  // Gates the direct AVX2 calls below, which would raise an illegal instruction on a CPU without
  // AVX2.
  const bool avx2 = __builtin_cpu_supports("avx2");
  for (usize shift : {0, 1, 7, 15, 16, 17, 31, 33, 63}) {
    for (usize len = 0; len < 300; ++len) {
      u8* p = buf + shift;
      // The round with pos == len plants no byte, so both directions must return None.
      for (usize pos = 0; pos <= len; ++pos) {
        memset(p, 'a', len);
        if (pos < len) p[pos] = 'x';
        // Decoys after pos leave the forward answer alone but move the backward one: with len 100
        // and pos 10 the bytes sit at 10, 13 and 80, so memchr gives 10 and memrchr 80.
        if (pos + 3 < len) p[pos + 3] = 'x';
        if (pos + 70 < len) p[pos + 70] = 'x';
        core::Option<usize> want_f = core::None, want_b = core::None;
        for (usize i = 0; i < len; ++i)
          if (p[i] == 'x') {
            if (want_f.is_none()) want_f = core::Some(i);
            want_b = core::Some(i);
          }
        CHECK(mc::memchr('x', p, len) == want_f);
        CHECK(mc::memrchr('x', p, len) == want_b);
        CHECK(mc::memchr_portable('x', p, len) == want_f);
        CHECK(mc::memrchr_portable('x', p, len) == want_b);
        if (len >= 16) {
          CHECK(mc::detail::memchr_sse2('x', p, len) == want_f);
          CHECK(mc::detail::memrchr_sse2('x', p, len) == want_b);
        }
        if (len >= 32 && avx2) {
          CHECK(mc::detail::memchr_avx2('x', p, len) == want_f);
          CHECK(mc::detail::memrchr_avx2('x', p, len) == want_b);
        }
        // 0xF8 differs from 'x' only in the top bit, so a scan that loses that bit would report a
        // false hit.
        CHECK(mc::memchr(0x80 | 'x', p, len).is_none());
        CHECK(mc::memrchr(0x80 | 'x', p, len).is_none());
      }
    }
  }
}

// The short block moves against memmove: every length up to their
// limit, overlaps of every kind in both directions and disjoint ranges, at
// several alignments; the bytes around the destination must stay as they
// were.
VESK_TEST(short_block_moves_match_memmove) {
  static u8 want[400], got[400];
  const usize shifts[] = {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 48, 63, 64, 65, 100, 129, 150};
  for (usize n = 0; n <= core::slice::copy::SHORT_MOVE; ++n)
    for (usize base : {usize(0), usize(5), usize(8)})
      for (usize shift : shifts)
        for (int dir = 0; dir < 2; ++dir) {
          usize src = base + (dir ? shift : 0), dst = base + (dir ? 0 : shift);
          for (usize i = 0; i < sizeof want; ++i) want[i] = got[i] = u8(i * 7 + 3);
          __builtin_memmove(want + dst, want + src, n);
          core::slice::copy::move_bytes(got + dst, got + src, n);
          CHECK(__builtin_memcmp(want, got, sizeof want) == 0);
        }
}

// copy_bytes hands long blocks to memcpy: both sides of the limit.
VESK_TEST(short_block_copies) {
  static u8 src[600], want[600], got[600];
  for (usize i = 0; i < sizeof src; ++i) src[i] = u8(i * 13 + 1);
  for (usize n : {usize(0), usize(1), usize(47), core::slice::copy::SHORT_MOVE, core::slice::copy::SHORT_MOVE + 1,
                  usize(500)}) {
    __builtin_memset(want, 0xEE, sizeof want);
    __builtin_memset(got, 0xEE, sizeof got);
    __builtin_memcpy(want + 3, src + 5, n);
    core::slice::copy::copy_bytes(got + 3, src + 5, n);
    CHECK(__builtin_memcmp(want, got, sizeof want) == 0);
  }
}

VESK_TEST(range_panics) {
  u8 data[4] = {1, 2, 3, 4};
  ::std::span<u8> s(data);
  CHECK_EQ(core::slice::sub(s, 1, 3).size(), usize(2));
  CHECK(core::slice::get(s, 3, 2).is_none());
  struct {
    void (*f)();
    const char* msg;
  } cases[] = {
      {[] {
         u8 d[4];
         (void)core::slice::sub_from(::std::span<u8>(d), 5);
       },
       "range start index 5 out of range for slice of length 4"},
      {[] {
         u8 d[4];
         (void)core::slice::sub(::std::span<u8>(d), 0, 9);
       },
       "range end index 9 out of range for slice of length 4"},
      {[] {
         u8 d[4];
         (void)core::slice::sub(::std::span<u8>(d), 3, 1);
       },
       "slice index starts at 3 but ends at 1"},
      {[] {
         // No index follows the largest usize; adding one would wrap to 0 and select the whole
         // slice.
         u8 d[4];
         (void)core::slice::sub_after(::std::span<u8>(d), usize(-1));
       },
       "attempted to index slice from after maximum usize"},
      {[] {
         u8 d[4];
         (void)core::slice::sub_inclusive(::std::span<u8>(d), 0, usize(-1));
       },
       "attempted to index slice up to maximum usize"},
  };
  for (auto& c : cases) {
    // Each case runs in a forked child, so its panic leaves this loop running.
    const auto& o = vesk_test::forked([fn = c.f] { fn(); });
    CHECK(!o.exited_with(0));
    CHECK(o.stderr_text().contains(core::str::from_c_unchecked(c.msg)));
  }
}

VESK_TEST(trim_ascii_bytes) {
  // 0x0B does not count as ASCII whitespace, while 0x0C does. Trimming the start drops 2 of the 7
  // bytes, trimming the end drops 3, and both together leave 0x0B and 'x'.
  const u8 b[] = {' ', '\t', 0x0B, 'x', '\r', '\n', 0x0C};
  auto t = core::slice::trim_ascii(b);
  CHECK_EQ(t.size(), usize(2));
  CHECK_EQ(t[0], u8(0x0B));
  CHECK_EQ(core::slice::trim_ascii_start(b).size(), usize(5));
  CHECK_EQ(core::slice::trim_ascii_end(b).size(), usize(4));
}
