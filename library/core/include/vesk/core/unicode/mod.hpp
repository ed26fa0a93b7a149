// Unicode character properties, printability, case mapping of characters
// and the Debug escapes of characters and strings.
#pragma once

#include "vesk/core/char/mod.hpp"
#include "vesk/core/fmt/escape.hpp"
#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/option.hpp"
#include "vesk/core/str/range.hpp"
#include "vesk/core/unicode/printable.hpp"
#include "vesk/core/unicode/unicode_data.hpp"

namespace vesk::core::unicode {

using printable::is_printable;
namespace conversions = unicode_data::conversions;
namespace alphabetic = unicode_data::alphabetic;
namespace case_ignorable = unicode_data::case_ignorable;
namespace cased = unicode_data::cased;
namespace cc = unicode_data::cc;
namespace grapheme_extend = unicode_data::grapheme_extend;
namespace lowercase = unicode_data::lowercase;
namespace n = unicode_data::n;
namespace uppercase = unicode_data::uppercase;
namespace white_space = unicode_data::white_space;

// The characters of one case mapping still to be produced. The state is the
// number left: Three (a, b, c), Two (b, c), One (c), Zero; the remaining
// characters sit at the end of chars_.
class CaseMappingIter : public iter_range::Iterator<CaseMappingIter> {
 public:
  enum class State : u8 { Zero = 0, One = 1, Two = 2, Three = 3 };

  explicit constexpr CaseMappingIter(conversions::Mapping m) noexcept : chars_{m[0], m[1], m[2]}, state_(State::Three) {
    if (m[2] == 0) {
      chars_[0] = 0;
      chars_[1] = m[0];
      chars_[2] = m[1];
      state_ = State::Two;
      if (m[1] == 0) {
        chars_[1] = 0;
        chars_[2] = m[0];
        state_ = State::One;
      }
    }
  }

  constexpr State state() const noexcept { return state_; }
  constexpr usize len() const noexcept { return usize(state_); }
  constexpr Option<char32_t> next() noexcept {
    if (state_ == State::Zero) return None;
    char32_t c = chars_[3 - usize(state_)];
    state_ = State(u8(state_) - 1);
    return Some(c);
  }
  constexpr Option<char32_t> next_back() noexcept {
    if (state_ == State::Zero) return None;
    char32_t c = chars_[2];
    chars_[2] = chars_[1];
    chars_[1] = chars_[0];
    state_ = State(u8(state_) - 1);
    return Some(c);
  }
  // The remaining characters, first to last.
  constexpr const char32_t* remaining() const noexcept { return chars_ + 3 - usize(state_); }

  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  char32_t chars_[3];
  State state_;
};

// The characters of a character's lower- or upper-case form (one to three).
class ToLowercase : public iter_range::Iterator<ToLowercase> {
 public:
  explicit constexpr ToLowercase(conversions::Mapping m) noexcept : iter_(m) {}
  constexpr Option<char32_t> next() noexcept { return iter_.next(); }
  constexpr Option<char32_t> next_back() noexcept { return iter_.next_back(); }
  constexpr usize len() const noexcept { return iter_.len(); }
  constexpr const CaseMappingIter& inner() const noexcept { return iter_; }
  fmt::Result fmt_display(fmt::Formatter& f) const { return iter_.fmt_display(f); }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  CaseMappingIter iter_;
};
class ToUppercase : public iter_range::Iterator<ToUppercase> {
 public:
  explicit constexpr ToUppercase(conversions::Mapping m) noexcept : iter_(m) {}
  constexpr Option<char32_t> next() noexcept { return iter_.next(); }
  constexpr Option<char32_t> next_back() noexcept { return iter_.next_back(); }
  constexpr usize len() const noexcept { return iter_.len(); }
  constexpr const CaseMappingIter& inner() const noexcept { return iter_; }
  fmt::Result fmt_display(fmt::Formatter& f) const { return iter_.fmt_display(f); }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  CaseMappingIter iter_;
};

inline ToLowercase to_lowercase(char32_t c) noexcept { return ToLowercase(conversions::to_lower(c)); }
inline ToUppercase to_uppercase(char32_t c) noexcept { return ToUppercase(conversions::to_upper(c)); }

// Which characters an escape leaves as a backslash form beyond the fixed
// ones (\0 \t \r \n \\ and the Unicode escape of unprintable characters).
struct EscapeDebugExtArgs {
  bool escape_grapheme_extended;
  bool escape_single_quote;
  bool escape_double_quote;

  static constexpr EscapeDebugExtArgs all() noexcept { return {true, true, true}; }
};

// The escaped form of one character for Debug output: the default escape's
// state machine (itself, a backslash pair, or the Unicode escape \u{...}).
class EscapeDebug : public iter_range::Iterator<EscapeDebug> {
 public:
  VESK_API static EscapeDebug ext(char32_t c, EscapeDebugExtArgs args) noexcept;
  // Nothing left to produce.
  static constexpr EscapeDebug empty() noexcept {
    EscapeDebug e(char_::EscapeDefault::printable(U' '));
    e.inner_.next();
    return e;
  }

  constexpr Option<char32_t> next() noexcept { return inner_.next(); }
  constexpr usize len() const noexcept { return inner_.len(); }
  constexpr const char_::EscapeDefault& inner() const noexcept { return inner_; }

  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  explicit constexpr EscapeDebug(char_::EscapeDefault inner) noexcept : inner_(inner) {}
  char_::EscapeDefault inner_;
};

// A character's escape_debug: both quotes and Grapheme_Extend characters
// escaped.
inline EscapeDebug escape_debug(char32_t c) noexcept { return EscapeDebug::ext(c, EscapeDebugExtArgs::all()); }

}  // namespace vesk::core::unicode

namespace vesk::core::text {
// str::escape_debug: the first character as a character's escape_debug, the
// others with both quotes escaped but Grapheme_Extend characters left as
// they are.
class EscapeDebug : public iter_range::Iterator<EscapeDebug> {
 public:
  VESK_API explicit EscapeDebug(str s) noexcept;
  VESK_API Option<char32_t> next() noexcept;
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  const u8* ptr_;
  const u8* end_;
  bool first_;
  unicode::EscapeDebug pending_;
};
}  // namespace vesk::core::text

inline vesk::core::text::EscapeDebug vesk::core::str::escape_debug() const noexcept { return text::EscapeDebug(*this); }

namespace vesk::core::unicode {
using StrEscapeDebug = text::EscapeDebug;
inline text::EscapeDebug escape_debug(str s) noexcept { return text::EscapeDebug(s); }

namespace detail {
// Decodes the character at p (valid UTF-8) and advances p past it.
VESK_INLINE char32_t next_code_point(const u8*& p) noexcept {
  u32 b = *p++;
  if (b < 0x80) return b;
  u32 c;
  if (b < 0xE0) {
    c = (b & 0x1F) << 6 | (p[0] & 0x3F);
    p += 1;
  } else if (b < 0xF0) {
    c = (b & 0x0F) << 12 | (p[0] & 0x3F) << 6 | (p[1] & 0x3F);
    p += 2;
  } else {
    c = (b & 0x07) << 18 | (p[0] & 0x3F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    p += 3;
  }
  return char32_t(c);
}
// Decodes the character that ends at p (valid UTF-8) and moves p to its start.
VESK_INLINE char32_t prev_code_point(const u8*& p) noexcept {
  const u8* q = p - 1;
  while ((*q & 0xC0) == 0x80) --q;
  const u8* r = q;
  char32_t c = next_code_point(r);
  p = q;
  return c;
}
VESK_INLINE usize len_utf8(char32_t c) noexcept { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }
}  // namespace detail

}  // namespace vesk::core::unicode

// The character-level names in the character module.
namespace vesk::core::char_ {
using unicode::CaseMappingIter;
using unicode::EscapeDebug;
using unicode::EscapeDebugExtArgs;
using unicode::ToLowercase;
using unicode::ToUppercase;
inline EscapeDebug escape_debug(char32_t c) noexcept { return unicode::escape_debug(c); }
inline EscapeDebug escape_debug_ext(char32_t c, EscapeDebugExtArgs args) noexcept { return EscapeDebug::ext(c, args); }
inline ToLowercase to_lowercase(char32_t c) noexcept { return unicode::to_lowercase(c); }
inline ToUppercase to_uppercase(char32_t c) noexcept { return unicode::to_uppercase(c); }
}  // namespace vesk::core::char_
