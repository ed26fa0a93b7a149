// Byte search and UTF-8 validation in a musl program: the library's memchr
// and memrchr against musl's, and validation against the floor of reading
// the same bytes with vector loads and doing nothing else.
#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

#include "bench.hpp"
#include "vesk/core/str/mod.hpp"

using vesk::u8;
using vesk::usize;
namespace mc = vesk::core::slice::memchr;

// Every byte read once, 64 at a time, and folded together: what any
// validator must do at the least. (musl's own memchr reads a byte at a time
// and would make a floor far below the hardware's.)
static int read_all(const char* s, usize n) {
  __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
  usize i = 0;
  for (; i + 64 <= n; i += 64) {
    a = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    b = _mm_or_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16)));
    c = _mm_or_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32)));
    d = _mm_or_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48)));
  }
  int tail = 0;
  for (; i < n; ++i) tail |= u8(s[i]);
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) | tail;
}

int main() {
  const usize sizes[] = {1 << 10, 1 << 20};
  {
    bench::Table t("memchr, the byte at the end", "vesk", "musl memchr");
    for (usize n : sizes) {
      char* s = static_cast<char*>(malloc(n));
      memset(s, 'a', n);
      s[n - 1] = 'z';
      t.row(
          n == 1024 ? "1 KiB" : "1 MiB",
          [&](uint64_t k) {
            for (uint64_t i = 0; i < k; ++i) {
              bench::clobber();
              bench::keep(mc::memchr('z', reinterpret_cast<const u8*>(s), n));
            }
          },
          [&](uint64_t k) {
            for (uint64_t i = 0; i < k; ++i) {
              bench::clobber();
              bench::keep(memchr(s, 'z', n));
            }
          });
      free(s);
    }
  }
  {
    bench::Table t("memrchr, the byte at the start", "vesk", "musl memrchr");
    for (usize n : sizes) {
      char* s = static_cast<char*>(malloc(n));
      memset(s, 'a', n);
      s[0] = 'z';
      t.row(
          n == 1024 ? "1 KiB" : "1 MiB",
          [&](uint64_t k) {
            for (uint64_t i = 0; i < k; ++i) {
              bench::clobber();
              bench::keep(mc::memrchr('z', reinterpret_cast<const u8*>(s), n));
            }
          },
          [&](uint64_t k) {
            for (uint64_t i = 0; i < k; ++i) {
              bench::clobber();
              bench::keep(memrchr(s, 'z', n));
            }
          });
      free(s);
    }
  }
  {
    bench::Table t("from_utf8 of 1 MiB", "vesk", "vector read floor");
    const char* samples[] = {"The quick brown fox jumps over the lazy dog. ",
                             "Zw\xC3\xB6lf Boxk\xC3\xA4mpfer jagen Viktor quer \xC3\xBC"
                             "ber den gro\xC3\x9F"
                             "en Deich. ",
                             "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82"};
    const char* names[] = {"ascii", "european", "cjk"};
    for (int k = 0; k < 3; ++k) {
      usize n = 0, cap = (1 << 20) + 64, l = strlen(samples[k]);
      char* s = static_cast<char*>(malloc(cap));
      while (n + l <= (1u << 20)) {
        memcpy(s + n, samples[k], l);
        n += l;
      }
      t.row(
          names[k],
          [&](uint64_t c) {
            for (uint64_t i = 0; i < c; ++i) {
              bench::clobber();
              bench::keep(vesk::core::text::run_utf8_validation(reinterpret_cast<const u8*>(s), n).is_ok());
            }
          },
          [&](uint64_t c) {
            for (uint64_t i = 0; i < c; ++i) {
              bench::clobber();
              bench::keep(read_all(s, n));
            }
          });
      free(s);
    }
  }
  return 0;
}
