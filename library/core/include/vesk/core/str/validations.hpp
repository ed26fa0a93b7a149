// The UTF-8 tables and the decoders that rely on the string invariant.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::core::text {

// Sequence width by lead byte: 1 for ASCII, 2 to 4 for leads, 0 for bytes
// that cannot start a sequence.
VESK_API extern const u8 UTF8_CHAR_WIDTH[256];
inline usize utf8_char_width(u8 b) noexcept { return UTF8_CHAR_WIDTH[b]; }
inline bool utf8_is_cont_byte(u8 b) noexcept { return static_cast<signed char>(b) < -64; }

// Decodes the character at p (valid UTF-8, p < e) and advances p.
VESK_INLINE char32_t next_code_point(const u8*& p) noexcept {
  u32 x = *p++;
  if (x < 0x80) return char32_t(x);
  u32 y = *p++ & 0x3F;
  if (x < 0xE0) return char32_t((x & 0x1F) << 6 | y);
  u32 z = *p++ & 0x3F;
  if (x < 0xF0) return char32_t((x & 0x0F) << 12 | y << 6 | z);
  u32 w = *p++ & 0x3F;
  return char32_t((x & 0x07) << 18 | y << 12 | z << 6 | w);
}
// Decodes the character that ends at e (valid UTF-8, b < e) and moves e back.
VESK_INLINE char32_t next_code_point_reverse(const u8* b, const u8*& e) noexcept {
  const u8* q = e - 1;
  if (*q < 0x80) {
    e = q;
    return char32_t(*q);
  }
  int steps = 0;
  while (q > b && steps < 3 && utf8_is_cont_byte(*q)) {
    --q;
    ++steps;
  }
  e = q;
  const u8* r = q;
  return next_code_point(r);
}

}  // namespace vesk::core::text
