// UTF-8 validation: one pass, 16 bytes at a time over aligned ASCII runs.
#include "vesk/core/str/converts.hpp"

namespace vesk::core::text {

#define W1(v) v
#define W16(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
const u8 UTF8_CHAR_WIDTH[256] = {
    W16(1), W16(1), W16(1), W16(1), W16(1), W16(1), W16(1), W16(1),  // 0x00..0x7F
    W16(0), W16(0), W16(0), W16(0),                                  // 0x80..0xBF
    0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,                  // 0xC0..0xCF
    W16(2),                                                          // 0xD0..0xDF
    W16(3),                                                          // 0xE0..0xEF
    4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                  // 0xF0..0xFF
};
#undef W16
#undef W1

static constexpr u64 NONASCII_MASK = 0x8080808080808080ull;

static VESK_INLINE u64 load_word(const u8* p) noexcept {
  u64 w;
  __builtin_memcpy(&w, p, 8);
  return w;
}

// Whether (lead, second) starts a well-formed 3- or 4-byte sequence.
static VESK_INLINE bool second_ok(u8 first, u8 second) noexcept {
  switch (first) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return second >= 0x80 && second <= 0xBF;
  }
}

Result<Unit, Utf8Error> run_utf8_validation_portable(const u8* v, usize len) noexcept {
  usize index = 0;
  const usize blocks_end = len >= 16 ? len - 15 : 0;
  const usize align = usize(-reinterpret_cast<uintptr_t>(v)) & 7;
  while (index < len) {
    const usize old = index;
    const u8 first = v[index];
    if (first >= 0x80) {
#define VESK_NEXT()                                          \
  ({                                                          \
    if (++index >= len) return Err(Utf8Error(old, None));     \
    v[index];                                                 \
  })
      switch (UTF8_CHAR_WIDTH[first]) {
        case 2:
          if (!utf8_is_cont_byte(VESK_NEXT())) return Err(Utf8Error(old, Some(u8(1))));
          break;
        case 3:
          if (!second_ok(first, VESK_NEXT())) return Err(Utf8Error(old, Some(u8(1))));
          if (!utf8_is_cont_byte(VESK_NEXT())) return Err(Utf8Error(old, Some(u8(2))));
          break;
        case 4:
          if (!second_ok(first, VESK_NEXT())) return Err(Utf8Error(old, Some(u8(1))));
          if (!utf8_is_cont_byte(VESK_NEXT())) return Err(Utf8Error(old, Some(u8(2))));
          if (!utf8_is_cont_byte(VESK_NEXT())) return Err(Utf8Error(old, Some(u8(3))));
          break;
        default:
          return Err(Utf8Error(old, Some(u8(1))));
      }
#undef VESK_NEXT
      ++index;
    } else if (((align - index) & 7) == 0) {
      while (index < blocks_end) {
        u64 a = load_word(v + index), b = load_word(v + index + 8);
        if ((a | b) & NONASCII_MASK) break;
        index += 16;
      }
      while (index < len && v[index] < 0x80) ++index;
    } else {
      ++index;
    }
  }
  return Ok();
}

Result<Unit, Utf8Error> run_utf8_validation(const u8* v, usize len) noexcept {
  return run_utf8_validation_portable(v, len);
}

}  // namespace vesk::core::text
