// Characters: Unicode scalar values (char32_t holding 0..0xD7FF or
// 0xE000..0x10FFFF). Conversions with their error values, UTF-8 and UTF-16
// encoding and decoding, digits, white space and the escape iterators.
//
// `char` is a C++ keyword, so the module is `core::char_`.
#pragma once

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/str/range.hpp"
#include "vesk/core/unicode/unicode_data.hpp"

namespace vesk::core::char_ {

inline constexpr char32_t MAX = U'\U0010FFFF';
inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// ---- Error values ----

// An integer that is not a scalar value.
struct CharTryFromError {
  friend constexpr bool operator==(CharTryFromError, CharTryFromError) noexcept { return true; }
  static constexpr str description() noexcept { return "converted integer out of range for `char`"; }
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
};

// A character above 0xFF converted to a byte.
struct TryFromCharError {
  friend constexpr bool operator==(TryFromCharError, TryFromCharError) noexcept { return true; }
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
};

enum class CharErrorKind : u8 { EmptyString, TooManyChars };

// A string that is not exactly one character.
struct ParseCharError {
  CharErrorKind kind;
  friend constexpr bool operator==(ParseCharError a, ParseCharError b) noexcept { return a.kind == b.kind; }
  constexpr str description() const noexcept {
    return kind == CharErrorKind::EmptyString ? str("cannot parse char from empty string")
                                              : str("too many characters in string");
  }
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
};

// A UTF-16 surrogate without its partner.
struct DecodeUtf16Error {
  // The unit that had no partner, kept so that the caller can report or re-emit it.
  u16 code;
  constexpr u16 unpaired_surrogate() const noexcept { return code; }
  friend constexpr bool operator==(DecodeUtf16Error a, DecodeUtf16Error b) noexcept { return a.code == b.code; }
  static constexpr str description() noexcept { return "unpaired surrogate found"; }
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
};

// ---- Conversions ----

constexpr bool is_scalar(u32 v) noexcept { return (v ^ 0xD800) - 0x800 < 0x110000 - 0x800; }

constexpr Option<char32_t> from_u32(u32 v) noexcept {
  // In is_scalar() the xor moves the surrogates 0xD800 to 0xDFFF down to 0 to 0x7FF, and
  // subtracting 0x800 then wraps them to huge values that fail the comparison. 0x41 becomes
  // 0xD841, then 0xD041, which is below 0x10F800 and passes; 0x110000 becomes 0x11D000 and fails.
  if (is_scalar(v)) return Some(char32_t(v));
  return None;
}
// The caller guarantees a scalar value.
constexpr char32_t from_u32_unchecked(u32 v) noexcept { return char32_t(v); }
constexpr Result<char32_t, CharTryFromError> try_from_u32(u32 v) noexcept {
  if (is_scalar(v)) return Ok(char32_t(v));
  return Err(CharTryFromError{});
}
// Cannot fail: every byte value lies below the surrogates, so each one is a scalar value.
constexpr char32_t from_u8(u8 b) noexcept { return char32_t(b); }
constexpr Result<u8, TryFromCharError> try_into_u8(char32_t c) noexcept {
  if (u32(c) <= 0xFF) return Ok(u8(c));
  return Err(TryFromCharError{});
}
// Exactly one character.
VESK_API Result<char32_t, ParseCharError> from_str(str s) noexcept;

// Digits in radix 2..=36 (a radix outside that range panics).
VESK_API Option<char32_t> from_digit(u32 num, u32 radix, const Location& loc = VESK_CALLER);
VESK_API Option<u32> to_digit(char32_t c, u32 radix, const Location& loc = VESK_CALLER);
// Passes loc on, so a panic over the radix carries the location given here.
inline bool is_digit(char32_t c, u32 radix, const Location& loc = VESK_CALLER) {
  return to_digit(c, radix, loc).is_some();
}

// ---- Classes ----

constexpr bool is_ascii(char32_t c) noexcept { return u32(c) < 0x80; }
constexpr bool is_ascii_digit(char32_t c) noexcept { return c >= U'0' && c <= U'9'; }
constexpr bool is_ascii_uppercase(char32_t c) noexcept { return c >= U'A' && c <= U'Z'; }
constexpr bool is_ascii_lowercase(char32_t c) noexcept { return c >= U'a' && c <= U'z'; }
constexpr bool is_ascii_alphabetic(char32_t c) noexcept { return is_ascii_uppercase(c) || is_ascii_lowercase(c); }
constexpr bool is_ascii_alphanumeric(char32_t c) noexcept { return is_ascii_alphabetic(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hexdigit(char32_t c) noexcept {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
// The four gaps that the digits and the two letter ranges leave between '!' and '~'.
constexpr bool is_ascii_punctuation(char32_t c) noexcept {
  return (c >= U'!' && c <= U'/') || (c >= U':' && c <= U'@') || (c >= U'[' && c <= U'`') || (c >= U'{' && c <= U'~');
}
constexpr bool is_ascii_graphic(char32_t c) noexcept { return c >= U'!' && c <= U'~'; }
// 0x09, 0x0A, 0x0C, 0x0D and 0x20 (not 0x0B).
constexpr bool is_ascii_whitespace(char32_t c) noexcept {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\x0C' || c == U'\r';
}
// DEL (0x7F) is named apart because it sits above the printable range, away from the other
// controls.
constexpr bool is_ascii_control(char32_t c) noexcept { return u32(c) < 0x20 || c == U'\x7F'; }
// The two ASCII cases lie 32 apart: 'a' is 0x61 and 'A' is 0x41. Other characters, accented
// letters included, come back unchanged.
constexpr char32_t to_ascii_uppercase(char32_t c) noexcept { return is_ascii_lowercase(c) ? c - 32 : c; }
constexpr char32_t to_ascii_lowercase(char32_t c) noexcept { return is_ascii_uppercase(c) ? c + 32 : c; }
// Folds ASCII letters only, so U+00E9 and U+00C9 compare as different.
constexpr bool eq_ignore_ascii_case(char32_t a, char32_t b) noexcept {
  return to_ascii_lowercase(a) == to_ascii_lowercase(b);
}
// White_Space: the ASCII members directly, the rest through the page map.
inline bool is_whitespace(char32_t c) noexcept {
  // The range from \t to \r takes in 0x0B, which is_ascii_whitespace() leaves out.
  if (c == U' ' || (c >= U'\t' && c <= U'\r')) return true;
  // ASCII characters that reach this point are not white space, and the first test answers for
  // them without a table lookup.
  return u32(c) > 0x7F && unicode::unicode_data::white_space::lookup(c);
}

// ---- UTF-8 and UTF-16 ----

constexpr usize len_utf8(char32_t c) noexcept {
  // The limits are those of 7, 11 and 16 payload bits and must match the branches of
  // encode_utf8_raw(), or a buffer sized by this length would not fit the bytes written.
  u32 v = c;
  return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
}
constexpr usize len_utf16(char32_t c) noexcept { return u32(c) < 0x10000 ? 1 : 2; }

// Writes the encoding of a scalar value into out (room for 4 bytes); returns
// its length.
constexpr usize encode_utf8_raw(u32 v, u8* out) noexcept {
  if (v < 0x80) {
    out[0] = u8(v);
    return 1;
  }
  if (v < 0x800) {
    // The shift binds tighter than the or, so this is 0xC0 | (v >> 6). U+00E9 gives C3 A9.
    out[0] = u8(0xC0 | v >> 6);
    out[1] = u8(0x80 | (v & 0x3F));
    return 2;
  }
  if (v < 0x10000) {
    // Splits 16 bits as 4, 6 and 6: U+20AC gives E2 82 AC. Surrogates are not refused here, so the
    // caller must pass a scalar value.
    out[0] = u8(0xE0 | v >> 12);
    out[1] = u8(0x80 | (v >> 6 & 0x3F));
    out[2] = u8(0x80 | (v & 0x3F));
    return 3;
  }
  // Splits 21 bits as 3, 6, 6 and 6: U+1F600 gives F0 9F 98 80.
  out[0] = u8(0xF0 | (v >> 18 & 0x07));
  out[1] = u8(0x80 | (v >> 12 & 0x3F));
  out[2] = u8(0x80 | (v >> 6 & 0x3F));
  out[3] = u8(0x80 | (v & 0x3F));
  return 4;
}
// Needs room for two units in out and returns how many were written.
constexpr usize encode_utf16_raw(u32 v, u16* out) noexcept {
  if (v < 0x10000) {
    out[0] = u16(v);
    return 1;
  }
  // Leaves a 20-bit value, ten bits for each surrogate. U+1F600 becomes 0xF600, which gives D83D
  // and DE00.
  v -= 0x10000;
  out[0] = u16(0xD800 | v >> 10);
  out[1] = u16(0xDC00 | (v & 0x3FF));
  return 2;
}
// Into a caller's buffer; panics when it is too short.
VESK_API str encode_utf8(char32_t c, ::std::span<u8> dst, const Location& loc = VESK_CALLER);
VESK_API ::std::span<u16> encode_utf16(char32_t c, ::std::span<u16> dst, const Location& loc = VESK_CALLER);

// The UTF-16 decoder over any iterator whose next() gives Option<u16>.
template <class I>
class DecodeUtf16 : public iter_range::Iterator<DecodeUtf16<I>> {
 public:
  explicit DecodeUtf16(I iter) : iter_(::std::move(iter)) {}

  // Gives one character or one error per call. A unit held back by a failed pair is taken before
  // the source is read again, so no unit is lost.
  Option<Result<char32_t, DecodeUtf16Error>> next() {
    u16 u;
    if (buf_.is_some()) {
      u = buf_.unwrap_unchecked();
      buf_ = None;
    } else {
      Option<u16> n = iter_.next();
      if (n.is_none()) return None;
      u = n.unwrap_unchecked();
    }
    using R = Result<char32_t, DecodeUtf16Error>;
    // The surrogates 0xD800 to 0xDFFF share their top five bits; any other unit is a character by
    // itself.
    if ((u & 0xF800) != 0xD800) return Some(R(Ok(char32_t(u))));
    // A low surrogate cannot start a pair, so it is an error at once and nothing more is read.
    if (u >= 0xDC00) return Some(R(Err(DecodeUtf16Error{u})));
    Option<u16> n2 = iter_.next();
    if (n2.is_none()) return Some(R(Err(DecodeUtf16Error{u})));
    u16 u2 = n2.unwrap_unchecked();
    if (u2 < 0xDC00 || u2 > 0xDFFF) {
      // Only the high surrogate is at fault, so the second unit is kept to be decoded by itself:
      // D83D 0041 gives an error for D83D and then 'A'. It may also be a high surrogate that
      // starts a valid pair.
      buf_ = Some(u2);
      return Some(R(Err(DecodeUtf16Error{u})));
    }
    // Undoes encode_utf16_raw(): D83D DE00 gives 0x3D << 10 | 0x200, which is 0xF600, and adding
    // 0x10000 gives U+1F600.
    u32 c = ((u32(u & 0x3FF) << 10) | (u2 & 0x3FF)) + 0x10000;
    return Some(R(Ok(char32_t(c))));
  }

 private:
  I iter_;
  // Holds at most one unit, the one read after a high surrogate that turned out not to be its
  // partner.
  Option<u16> buf_;
};

// An iterator over a span of units, for decode_utf16 over plain arrays.
struct Utf16Units {
  // Moves towards e as units are read. Both point into the caller's array, which must outlive the
  // iterator.
  const u16* p;
  const u16* e;
  Option<u16> next() noexcept {
    if (p == e) return None;
    return Some(*p++);
  }
};
template <class I>
DecodeUtf16<I> decode_utf16(I iter) {
  return DecodeUtf16<I>(::std::move(iter));
}
inline DecodeUtf16<Utf16Units> decode_utf16(::std::span<const u16> units) {
  return DecodeUtf16<Utf16Units>(Utf16Units{units.data(), units.data() + units.size()});
}

// ---- Escapes ----

// \u{NNNN}: the value in lower-case hexadecimal without leading zeros.
class EscapeUnicode : public iter_range::Iterator<EscapeUnicode> {
 public:
  // Listed from last to first: iteration starts at Backslash and runs down to Done.
  enum class State : u8 { Done, RightBrace, Value, LeftBrace, Type, Backslash };

  explicit constexpr EscapeUnicode(char32_t c) noexcept
      : c_(c), state_(State::Backslash), hex_digit_idx_(u8((31 - __builtin_clz(u32(c) | 1)) / 4)) {}

  constexpr Option<char32_t> next() noexcept {
    switch (state_) {
      case State::Backslash: state_ = State::Type; return Some(U'\\');
      case State::Type: state_ = State::LeftBrace; return Some(U'u');
      case State::LeftBrace: state_ = State::Value; return Some(U'{');
      case State::Value: {
        // Takes the digits from the highest down. For U+1F600, index 4 selects 1 and index 3
        // selects f.
        u32 d = (u32(c_) >> (4 * hex_digit_idx_)) & 0xF;
        char32_t ch = char32_t(d < 10 ? U'0' + d : U'a' + d - 10);
        // Digit 0 is the last one. The index is unsigned and would wrap if it were lowered again.
        if (hex_digit_idx_ == 0)
          state_ = State::RightBrace;
        else
          --hex_digit_idx_;
        return Some(ch);
      }
      case State::RightBrace: state_ = State::Done; return Some(U'}');
      case State::Done: break;
    }
    return None;
  }
  // Characters still to come.
  constexpr usize len() const noexcept {
    switch (state_) {
      case State::Done: return 0;
      case State::RightBrace: return 1;
      case State::Value: return usize(hex_digit_idx_) + 2;
      case State::LeftBrace: return usize(hex_digit_idx_) + 3;
      case State::Type: return usize(hex_digit_idx_) + 4;
      case State::Backslash: return usize(hex_digit_idx_) + 5;
    }
    return 0;
  }
  // The character being escaped, whatever part of the escape has been read.
  constexpr char32_t character() const noexcept { return c_; }
  constexpr State state() const noexcept { return state_; }
  constexpr usize hex_digit_idx() const noexcept { return hex_digit_idx_; }
  // The remaining characters.
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  char32_t c_;
  State state_;
  u8 hex_digit_idx_;
};

// \t \r \n, backslash-escaped quotes and backslash, printable ASCII as is,
// everything else as \u{...}.
class EscapeDefault : public iter_range::Iterator<EscapeDefault> {
 public:
  // Backslash yields the backslash and then moves to Char, which yields c_. Unicode leaves the
  // work to unicode_.
  enum class State : u8 { Done, Char, Backslash, Unicode };

  // The default escape of c.
  explicit constexpr EscapeDefault(char32_t c) noexcept : EscapeDefault(State::Char, c) {
    switch (c) {
      // The letter t is stored, not the tab, because next() writes c_ as it stands after the
      // backslash.
      case U'\t': *this = backslash(U't'); break;
      case U'\r': *this = backslash(U'r'); break;
      case U'\n': *this = backslash(U'n'); break;
      case U'\\':
      case U'\'':
      // These stand for themselves after the backslash, so c is stored unchanged.
      case U'"': *this = backslash(c); break;
      default:
        if (c >= U'\x20' && c <= U'\x7E')
          *this = printable(c);
        else
          *this = unicode(c);
    }
  }
  // The states by hand (the escape_debug family builds on them).
  static constexpr EscapeDefault printable(char32_t c) noexcept { return EscapeDefault(State::Char, c); }
  static constexpr EscapeDefault backslash(char32_t c) noexcept { return EscapeDefault(State::Backslash, c); }
  static constexpr EscapeDefault unicode(char32_t c) noexcept { return EscapeDefault(State::Unicode, c); }

  constexpr Option<char32_t> next() noexcept {
    switch (state_) {
      case State::Backslash: state_ = State::Char; return Some(U'\\');
      case State::Char: state_ = State::Done; return Some(c_);
      case State::Unicode: {
        Option<char32_t> r = unicode_.next();
        // Checked in the same call that yields the closing brace, so state() reports Done as soon
        // as the last character is out, not one call later.
        if (unicode_.state() == EscapeUnicode::State::Done) state_ = State::Done;
        return r;
      }
      case State::Done: break;
    }
    return None;
  }
  constexpr usize len() const noexcept {
    switch (state_) {
      case State::Done: return 0;
      case State::Char: return 1;
      case State::Backslash: return 2;
      case State::Unicode: return unicode_.len();
    }
    return 0;
  }
  constexpr State state() const noexcept { return state_; }
  // The stored character, which is not always the one passed in: after escape_default() of a tab
  // this is 't'.
  constexpr char32_t character() const noexcept { return c_; }
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  // unicode_ is set up in every state but is read only in Unicode.
  constexpr EscapeDefault(State s, char32_t c) noexcept : state_(s), c_(c), unicode_(c) {}
  State state_;
  char32_t c_;
  EscapeUnicode unicode_;
};

constexpr EscapeUnicode escape_unicode(char32_t c) noexcept { return EscapeUnicode(c); }
constexpr EscapeDefault escape_default(char32_t c) noexcept { return EscapeDefault(c); }

}  // namespace vesk::core::char_
