// The AVX2 pre-pass of UTF-8 validation (chosen at run time) on 32-byte
// blocks, the choice between the pre-passes, and the hand-over to the
// portable validator at the last character boundary, so that positions and
// lengths are exactly the portable ones.
#include <immintrin.h>

#include "validate.hpp"
#include "vesk/core/cpu.hpp"
#include "vesk/core/str/converts.hpp"

namespace vesk::core::text {

namespace validate {

#define VESK_AVX2 __attribute__((target("avx2")))

namespace {

VESK_AVX2 inline __m256i table(const u8 (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}

// The bytes of input shifted by N, taking the first ones from prev.
template <int N>
VESK_AVX2 inline __m256i prev_bytes(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

VESK_AVX2 inline __m256i nibble_hi(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

}  // namespace

VESK_AVX2 usize avx2_clean_prefix(const u8* p, usize n) noexcept {
  const __m256i t1 = table(BYTE1_HIGH);
  const __m256i t2 = table(BYTE1_LOW);
  const __m256i t3 = table(BYTE2_HIGH);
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

}  // namespace validate

namespace {

// The portable validator from the last character boundary at or before the
// clean offset: the lead byte of the last sequence when it starts within
// three bytes of the offset (it may be cut short there), else the offset
// itself.
Result<Unit, Utf8Error> finish(const u8* v, usize len, usize clean) noexcept {
  usize j = clean;
  while (j > 0 && clean - j < 4 && utf8_is_cont_byte(v[j - 1])) --j;
  usize s = (j > 0 && v[j - 1] >= 0xC0) ? j - 1 : clean;
  Result<Unit, Utf8Error> r = run_utf8_validation_portable(v + s, len - s);
  if (r.is_ok()) return r;
  const Utf8Error& e = r.unwrap_err_unchecked();
  Option<usize> el = e.error_len();
  return Err(Utf8Error(s + e.valid_up_to(), el.is_some() ? Some(u8(el.unwrap_unchecked())) : None));
}

}  // namespace

Result<Unit, Utf8Error> run_utf8_validation(const u8* v, usize len) noexcept {
  if (len < 64) return run_utf8_validation_portable(v, len);
  // Below eight blocks the AVX-512 pass runs only its one-block loop, which
  // has no ASCII shortcut: the AVX2 pass is as fast or faster there (lines
  // of text are mostly that short).
  if (len >= 512 && cpu::have_avx512vbmi()) return finish(v, len, validate::avx512_clean_prefix(v, len));
  if (cpu::have_avx2()) return finish(v, len, validate::avx2_clean_prefix(v, len));
  return run_utf8_validation_portable(v, len);
}

Result<Unit, Utf8Error> run_utf8_validation_avx2(const u8* v, usize len) noexcept {
  return finish(v, len, validate::avx2_clean_prefix(v, len));
}
Result<Unit, Utf8Error> run_utf8_validation_avx512(const u8* v, usize len) noexcept {
  return finish(v, len, validate::avx512_clean_prefix(v, len));
}

}  // namespace vesk::core::text
