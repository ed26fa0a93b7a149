// SipHash-1-3 against a reference implementation written from the paper in
// this file, and a cached CPU feature query against GCC's
// __builtin_cpu_supports (libgcc's own cache of CPUID).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "bench.hpp"
#include "vesk/core/hash/sip.hpp"
#include "vesk/std_detect/detect/mod.hpp"

namespace {

// SipHash-c-d as the paper describes it, in plain C style: v0..v3 from the
// key and the four constants, c SipRounds per little-endian 64-bit block, the
// last block with the length in its top byte, 0xff into v2, d SipRounds.
#define ROTL(x, b) (uint64_t)(((x) << (b)) | ((x) >> (64 - (b))))
#define SIPROUND                                                   \
  do {                                                             \
    v0 += v1; v1 = ROTL(v1, 13); v1 ^= v0; v0 = ROTL(v0, 32);       \
    v2 += v3; v3 = ROTL(v3, 16); v3 ^= v2;                          \
    v0 += v3; v3 = ROTL(v3, 21); v3 ^= v0;                          \
    v2 += v1; v1 = ROTL(v1, 17); v1 ^= v2; v2 = ROTL(v2, 32);       \
  } while (0)

uint64_t ref_siphash13(const uint8_t* in, size_t inlen, uint64_t k0, uint64_t k1) {
  uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  const uint8_t* end = in + inlen - (inlen % 8);
  uint64_t b = (uint64_t)inlen << 56, m;
  for (; in != end; in += 8) {
    memcpy(&m, in, 8);
    v3 ^= m;
    SIPROUND;
    v0 ^= m;
  }
  switch (inlen & 7) {
    case 7: b |= (uint64_t)in[6] << 48; /* fall through */
    case 6: b |= (uint64_t)in[5] << 40; /* fall through */
    case 5: b |= (uint64_t)in[4] << 32; /* fall through */
    case 4: b |= (uint64_t)in[3] << 24; /* fall through */
    case 3: b |= (uint64_t)in[2] << 16; /* fall through */
    case 2: b |= (uint64_t)in[1] << 8; /* fall through */
    case 1: b |= (uint64_t)in[0]; break;
    case 0: break;
  }
  v3 ^= b;
  SIPROUND;
  v0 ^= b;
  v2 ^= 0xff;
  SIPROUND;
  SIPROUND;
  SIPROUND;
  return v0 ^ v1 ^ v2 ^ v3;
}

uint8_t g_msg[1024];

}  // namespace

int main() {
  for (size_t i = 0; i < sizeof g_msg; ++i) g_msg[i] = uint8_t(i * 131 + 7);
  const uint64_t k0 = 0x0706050403020100, k1 = 0x0f0e0d0c0b0a0908;
  // Both sides agree before they race.
  for (size_t n = 0; n <= 64; ++n) {
    auto h = vesk::core::hash::SipHasher13::new_with_keys(k0, k1);
    h.write(g_msg, n);
    if (h.finish() != ref_siphash13(g_msg, n, k0, k1)) return 1;
  }
  {
    bench::Table t("SipHash-1-3", "vesk", "reference C");
    const size_t sizes[] = {8, 1024};
    const char* names[] = {"8 bytes", "1 KiB"};
    for (int s = 0; s < 2; ++s) {
      const size_t n = sizes[s];
      t.row(
          names[s],
          [n, k0, k1](uint64_t iters) {
            for (uint64_t i = 0; i < iters; ++i) {
              memcpy(g_msg, &i, 8);
              auto h = vesk::core::hash::SipHasher13::new_with_keys(k0, k1);
              h.write(g_msg, n);
              bench::keep(h.finish());
            }
          },
          [n, k0, k1](uint64_t iters) {
            for (uint64_t i = 0; i < iters; ++i) {
              memcpy(g_msg, &i, 8);
              bench::keep(ref_siphash13(g_msg, n, k0, k1));
            }
          });
    }
  }
  {
    namespace detect = vesk::std_detect::detect;
    __builtin_cpu_init();
    bench::Table t("cached feature query (avx2)", "vesk", "__builtin_cpu_supports");
    t.row(
        "is_x86_feature_detected",
        [](uint64_t iters) {
          for (uint64_t i = 0; i < iters; ++i) {
            bench::keep(detect::is_x86_feature_detected(detect::Feature::avx2));
            bench::clobber();
          }
        },
        [](uint64_t iters) {
          for (uint64_t i = 0; i < iters; ++i) {
            bench::keep(__builtin_cpu_supports("avx2"));
            bench::clobber();
          }
        });
  }
  return 0;
}
