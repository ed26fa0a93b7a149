// Pre-split numeric text: the integer exponent form and float text build a
// sign and a list of parts, which the formatter pads as one unit.
#pragma once

#include <span>

#include "vesk/core/str/str.hpp"

namespace vesk::core::num::fmt {

struct Part {
  enum class Kind : u8 { Zero, Num, Copy };
  Kind kind;
  u16 num;          // Num: the value, in decimal without leading zeros
  usize zeros;      // Zero: the number of ASCII zeros
  const u8* bytes;  // Copy: ASCII bytes copied verbatim
  usize bytes_len;

  static constexpr Part zero(usize n) noexcept { return Part{Kind::Zero, 0, n, nullptr, 0}; }
  static constexpr Part number(u16 v) noexcept { return Part{Kind::Num, v, 0, nullptr, 0}; }
  static constexpr Part copy(const u8* b, usize n) noexcept { return Part{Kind::Copy, 0, 0, b, n}; }

  constexpr usize len() const noexcept {
    switch (kind) {
      case Kind::Zero: return zeros;
      case Kind::Num: return num < 10 ? 1 : num < 100 ? 2 : num < 1000 ? 3 : num < 10000 ? 4 : 5;
      case Kind::Copy: return bytes_len;
    }
    return 0;
  }
  // Copies the text into out; false when out is shorter than the text.
  VESK_API bool write(u8* out, usize out_len, usize* written) const noexcept;
};

struct Formatted {
  str sign;  // "", "-" or "+"
  ::std::span<const Part> parts;

  constexpr usize len() const noexcept {
    usize n = sign.len();
    for (const Part& p : parts) n += p.len();
    return n;
  }
  // Copies the whole text into out; false (writing nothing further) when out
  // is shorter than the text.
  VESK_API bool write(u8* out, usize out_len, usize* written) const noexcept;
};

}  // namespace vesk::core::num::fmt
