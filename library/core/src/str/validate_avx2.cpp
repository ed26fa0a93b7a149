// A vector pre-pass for UTF-8 validation (AVX2, chosen at run time). It only
// answers whether a prefix is valid: the classification of byte pairs by
// their nibbles (Keiser and Lemire's lookup scheme) flags every malformed
// sequence within 32-byte blocks. At the first flagged block, or at the end
// of the whole blocks, the portable validator takes over from the last
// character boundary, so positions and lengths are exactly the portable ones.
#include <immintrin.h>

#include "vesk/core/cpu.hpp"
#include "vesk/core/str/converts.hpp"

namespace vesk::core::text {

namespace {

using cpu::have_avx2;

constexpr u8 TOO_SHORT = 1 << 0, TOO_LONG = 1 << 1, OVERLONG_3 = 1 << 2, TOO_LARGE = 1 << 3, SURROGATE = 1 << 4,
             OVERLONG_2 = 1 << 5, TOO_LARGE_1000 = 1 << 6, OVERLONG_4 = 1 << 6, TWO_CONTS = 1 << 7;
constexpr u8 CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

#define VESK_AVX2 __attribute__((target("avx2")))

VESK_AVX2 inline __m256i table(u8 t0, u8 t1, u8 t2, u8 t3, u8 t4, u8 t5, u8 t6, u8 t7, u8 t8, u8 t9, u8 t10, u8 t11,
                               u8 t12, u8 t13, u8 t14, u8 t15) {
  return _mm256_setr_epi8(char(t0), char(t1), char(t2), char(t3), char(t4), char(t5), char(t6), char(t7), char(t8),
                          char(t9), char(t10), char(t11), char(t12), char(t13), char(t14), char(t15), char(t0),
                          char(t1), char(t2), char(t3), char(t4), char(t5), char(t6), char(t7), char(t8), char(t9),
                          char(t10), char(t11), char(t12), char(t13), char(t14), char(t15));
}

// The bytes of input shifted by N, taking the first ones from prev.
template <int N>
VESK_AVX2 inline __m256i prev_bytes(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

VESK_AVX2 inline __m256i nibble_hi(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// Whether [0, n) starts with whole blocks that hold no fault; returns the
// offset up to which the bytes are known to be free of faults except for a
// sequence cut by that offset.
VESK_AVX2 usize avx2_clean_prefix(const u8* p, usize n) noexcept {
  const __m256i t1 = table(TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TWO_CONTS,
                           TWO_CONTS, TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT,
                           TOO_SHORT | OVERLONG_3 | SURROGATE, TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4);
  const __m256i t2 =
      table(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY, CARRY | TOO_LARGE,
            CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
            CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
            CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
            CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE, CARRY | TOO_LARGE | TOO_LARGE_1000,
            CARRY | TOO_LARGE | TOO_LARGE_1000);
  const __m256i t3 =
      table(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
            TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
            TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
            TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
            TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT);
  const __m256i low = _mm256_set1_epi8(0x0F);
  const __m256i third = _mm256_set1_epi8(char(0xE0 - 0x80));
  const __m256i fourth = _mm256_set1_epi8(char(0xF0 - 0x80));
  const __m256i high = _mm256_set1_epi8(char(0x80));
  __m256i prev = _mm256_setzero_si256();
  usize i = 0;
  for (; i + 32 <= n; i += 32) {
    if (_mm256_movemask_epi8(prev) == 0) {
      // ASCII runs: 64 bytes per step while nothing has the high bit.
      while (i + 64 <= n) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0) break;
        prev = b;
        i += 64;
      }
      if (i + 32 > n) break;
    }
    __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    if (_mm256_movemask_epi8(in) == 0 && _mm256_movemask_epi8(prev) == 0) {
      prev = in;
      continue;
    }
    __m256i p1 = prev_bytes<1>(in, prev);
    __m256i sc = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(t1, nibble_hi(p1)), _mm256_shuffle_epi8(t2, _mm256_and_si256(p1, low))),
        _mm256_shuffle_epi8(t3, nibble_hi(in)));
    __m256i p2 = prev_bytes<2>(in, prev), p3 = prev_bytes<3>(in, prev);
    __m256i must23 = _mm256_or_si256(_mm256_subs_epu8(p2, third), _mm256_subs_epu8(p3, fourth));
    __m256i err = _mm256_xor_si256(_mm256_and_si256(must23, high), sc);
    if (!_mm256_testz_si256(err, err)) break;
    prev = in;
  }
  return i;
}

}  // namespace

Result<Unit, Utf8Error> run_utf8_validation(const u8* v, usize len) noexcept {
  if (len < 64 || !have_avx2()) return run_utf8_validation_portable(v, len);
  usize clean = avx2_clean_prefix(v, len);
  // Restart at the last character boundary at or before the clean offset:
  // the lead byte of the last sequence when it starts within three bytes of
  // the offset (it may be cut short there), else the offset itself.
  usize j = clean;
  while (j > 0 && clean - j < 4 && utf8_is_cont_byte(v[j - 1])) --j;
  usize s = (j > 0 && v[j - 1] >= 0xC0) ? j - 1 : clean;
  Result<Unit, Utf8Error> r = run_utf8_validation_portable(v + s, len - s);
  if (r.is_ok()) return r;
  const Utf8Error& e = r.unwrap_err_unchecked();
  Option<usize> el = e.error_len();
  return Err(Utf8Error(s + e.valid_up_to(), el.is_some() ? Some(u8(el.unwrap_unchecked())) : None));
}

}  // namespace vesk::core::text
