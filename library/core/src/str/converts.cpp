// UTF-8 validation: one pass, 16 bytes at a time over aligned ASCII runs.
#include "vesk/core/str/converts.hpp"

namespace vesk::core::text {

#define W1(v) v
#define W16(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
// Zero marks a byte that cannot lead a sequence: continuation bytes, 0xC0 and 0xC1 (only overlong
// forms), and 0xF5 up (past U+10FFFF).
const u8 UTF8_CHAR_WIDTH[256] = {
    W16(1), W16(1), W16(1), W16(1), W16(1), W16(1), W16(1), W16(1),                          // 0x00..0x7F
    W16(0), W16(0), W16(0), W16(0),                                                          // 0x80..0xBF
    0,      0,      2,      2,      2,      2,      2,      2,      2, 2, 2, 2, 2, 2, 2, 2,  // 0xC0..0xCF
    W16(2),                                                                                  // 0xD0..0xDF
    W16(3),                                                                                  // 0xE0..0xEF
    4,      4,      4,      4,      4,      0,      0,      0,      0, 0, 0, 0, 0, 0, 0, 0,  // 0xF0..0xFF
};
#undef W16
#undef W1

static constexpr u64 NONASCII_MASK = 0x8080808080808080ull;

static VESK_INLINE u64 load_word(const u8* p) noexcept {
  u64 w;
  __builtin_memcpy(&w, p, 8);
  return w;
}

// Whether (lead, second) starts a well-formed 3- or 4-byte sequence. Written
// with selects rather than a switch: leads vary from character to character.
static VESK_INLINE bool second_ok3(u8 first, u8 second) noexcept {
  // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would encode
  // a surrogate.
  u8 lo = first == 0xE0 ? 0xA0 : 0x80;
  u8 hi = first == 0xED ? 0x9F : 0xBF;
  // One unsigned compare tests both bounds, since a byte below lo wraps high: for 0xE0 0x80, 0x80
  // - 0xA0 is 0xE0, above 0x1F.
  return u8(second - lo) <= u8(hi - lo);
}
static VESK_INLINE bool second_ok4(u8 first, u8 second) noexcept {
  // The 0x90 floor rejects overlong forms, the 0x8F ceiling code points above U+10FFFF.
  u8 lo = first == 0xF0 ? 0x90 : 0x80;
  u8 hi = first == 0xF4 ? 0x8F : 0xBF;
  return u8(second - lo) <= u8(hi - lo);
}

Result<Unit, Utf8Error> run_utf8_validation_portable(const u8* v, usize len) noexcept {
  usize index = 0, old = 0;
  u8 err = 0;  // the length of the bad sequence; 0 when the input ended inside it
  // index < len - 15 means 16 bytes remain; shorter inputs get 0 because the subtraction would
  // wrap.
  const usize blocks_end = len >= 16 ? len - 15 : 0;
  const usize align = usize(-reinterpret_cast<uintptr_t>(v)) & 7;
  while (index < len) {
    const u8 first = v[index];
    if (first < 0x80) {
      // True when v + index is 8-byte aligned; the subtraction may wrap without harm, as only its
      // low three bits count.
      if (((align - index) & 7) == 0) {
        while (index < blocks_end) {
          u64 a = load_word(v + index), b = load_word(v + index + 8);
          if ((a | b) & NONASCII_MASK) break;
          index += 16;
        }
        while (index < len && v[index] < 0x80) ++index;
      } else {
        ++index;
      }
      continue;
    }
    // Everything before old is valid, so both error returns report it.
    old = index;
    const usize w = UTF8_CHAR_WIDTH[first];
    if (w == 2) {
      // Each length test comes just before the read it guards. So a trailing 0xE2 0x82 is
      // incomplete, while 0xE2 0x41 is bad after one byte.
      if (index + 1 >= len) goto incomplete;
      if (!utf8_is_cont_byte(v[index + 1])) goto bad1;
      index += 2;
    } else if (w == 3) {
      if (index + 1 >= len) goto incomplete;
      if (!second_ok3(first, v[index + 1])) goto bad1;
      if (index + 2 >= len) goto incomplete;
      if (!utf8_is_cont_byte(v[index + 2])) goto bad2;
      index += 3;
    } else if (w == 4) {
      if (index + 1 >= len) goto incomplete;
      if (!second_ok4(first, v[index + 1])) goto bad1;
      if (index + 2 >= len) goto incomplete;
      if (!utf8_is_cont_byte(v[index + 2])) goto bad2;
      if (index + 3 >= len) goto incomplete;
      if (!utf8_is_cont_byte(v[index + 3])) goto bad3;
      index += 4;
    } else {
      goto bad1;
    }
  }
  return Ok();
// The labels fall through, one increment each: 0xF0 0x90 0x80 0x41 enters here and reports 3.
bad3:
  ++err;
bad2:
  ++err;
bad1:
  ++err;
  return Err(Utf8Error(old, Some(err)));
incomplete:
  return Err(Utf8Error(old, None));
}

}  // namespace vesk::core::text
