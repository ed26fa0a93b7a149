// Character counting a word at a time.
#include "vesk/core/str/str.hpp"

namespace vesk::core {

static constexpr u64 LSB = 0x0101010101010101ull;
static constexpr u64 SKIP_BYTES = 0x00FF00FF00FF00FFull;
static constexpr u64 LSB_SHORTS = 0x0001000100010001ull;

// One in each byte that is not a continuation byte (0x80..0xBF).
static VESK_INLINE u64 non_continuation(u64 w) noexcept { return ((~w >> 7) | (w >> 6)) & LSB; }
// Adds neighbouring bytes into four 16-bit lanes; the multiplication then gathers all lanes in the
// top one. The largest sum, 8 * 255 = 2040, fits a lane.
static VESK_INLINE usize sum_bytes(u64 v) noexcept {
  u64 pairs = (v & SKIP_BYTES) + ((v >> 8) & SKIP_BYTES);
  return usize((pairs * LSB_SHORTS) >> 48);
}

usize str::count::char_count_general_case(const u8* p, usize n) noexcept {
  usize c = 0;
  // As signed values, continuation bytes are -128 to -65, so this counts the bytes that start a
  // character.
  for (usize i = 0; i < n; ++i) c += static_cast<signed char>(p[i]) >= -0x40;
  return c;
}

usize str::count::do_count_chars(str s) noexcept {
  const u8* p = s.as_ptr();
  const usize n = s.len();
  usize head = usize(-reinterpret_cast<uintptr_t>(p)) & 7;
  if (head > n) head = n;
  const usize words = (n - head) / 8;
  const usize tail = n - head - words * 8;
  if (VESK_UNLIKELY(words == 0 || head > 8 || tail > 8)) return char_count_general_case(p, n);
  // A character may straddle these borders and still counts once, because only its first byte is
  // counted.
  usize total = char_count_general_case(p, head) + char_count_general_case(p + head + words * 8, tail);
  const u64* body = reinterpret_cast<const u64*>(__builtin_assume_aligned(p + head, 8));
  // Each word adds at most 1 to each byte of counts, so 192 words cannot carry into a neighbour.
  // As a multiple of 4, it leaves a remainder only in the last chunk.
  constexpr usize CHUNK = 192;
  for (usize start = 0; start < words; start += CHUNK) {
    usize len = words - start < CHUNK ? words - start : CHUNK;
    const u64* w = body + start;
    usize groups = len / 4;
    u64 counts = 0;
    for (usize g = 0; g < groups; ++g) {
      counts += non_continuation(w[4 * g]);
      counts += non_continuation(w[4 * g + 1]);
      counts += non_continuation(w[4 * g + 2]);
      counts += non_continuation(w[4 * g + 3]);
    }
    total += sum_bytes(counts);
    if (len % 4 != 0) {
      // The groups are already in total; without the reset they would count twice.
      counts = 0;
      for (usize k = groups * 4; k < len; ++k) counts += non_continuation(w[k]);
      total += sum_bytes(counts);
    }
  }
  return total;
}

}  // namespace vesk::core
