// Unicode character properties and case mappings, from tables generated out
// of the Unicode Character Database (library/core/src/unicode/unicode_data.cpp).
// Every query is a pure function of a scalar value.
#pragma once

#include <array>

#include "vesk/core/base.hpp"

namespace vesk::core::unicode::unicode_data {

namespace alphabetic {
VESK_API bool lookup(char32_t c) noexcept;
}
namespace case_ignorable {
VESK_API bool lookup(char32_t c) noexcept;
}
namespace cased {
VESK_API bool lookup(char32_t c) noexcept;
}
namespace cc {
// General category Cc: U+0000 to U+001F and U+007F to U+009F.
constexpr bool lookup(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c < 0xA0); }
}  // namespace cc
namespace grapheme_extend {
VESK_API bool lookup(char32_t c) noexcept;
}
namespace lowercase {
VESK_API bool lookup(char32_t c) noexcept;
}
namespace n {
VESK_API bool lookup(char32_t c) noexcept;
}
namespace uppercase {
VESK_API bool lookup(char32_t c) noexcept;
}

namespace white_space {
// Indexed by the low byte: bit 0 marks members in page 0x00, bit 1 members in
// page 0x20. Pages 0x16 and 0x30 hold one member each (U+1680, U+3000).
VESK_API extern const u8 WHITESPACE_MAP[256];

inline bool lookup(char32_t c) noexcept {
  switch (u32(c) >> 8) {
    case 0x00: return WHITESPACE_MAP[c & 0xFF] & 1;
    case 0x16: return c == 0x1680;
    case 0x20: return WHITESPACE_MAP[c & 0xFF] & 2;
    case 0x30: return c == 0x3000;
    default: return false;
  }
}
}  // namespace white_space

namespace conversions {
// The full (unconditional) case mapping of a character: one to three
// characters, unused ones 0. A character without a mapping maps to itself.
using Mapping = ::std::array<char32_t, 3>;

// The three characters of c's row in the mapping table, or null when c has
// no row (it maps to itself). ASCII characters have rows too, but to_lower
// and to_upper answer them without the table.
VESK_API const char32_t* lower_row(char32_t c) noexcept;
VESK_API const char32_t* upper_row(char32_t c) noexcept;

inline Mapping to_lower(char32_t c) noexcept {
  if (c < 0x80) return {u32(c) - u32(U'A') < 26 ? char32_t(c | 0x20) : c, 0, 0};
  const char32_t* r = lower_row(c);
  return r ? Mapping{r[0], r[1], r[2]} : Mapping{c, 0, 0};
}
inline Mapping to_upper(char32_t c) noexcept {
  if (c < 0x80) return {u32(c) - u32(U'a') < 26 ? char32_t(c & ~0x20u) : c, 0, 0};
  const char32_t* r = upper_row(c);
  return r ? Mapping{r[0], r[1], r[2]} : Mapping{c, 0, 0};
}
}  // namespace conversions

}  // namespace vesk::core::unicode::unicode_data
