// The format-string parser, written once as constexpr code: the compile-time
// front end (vesk/core/fmt/compile.hpp) runs it during constant evaluation,
// the run-time one (vesk/core/fmt/rt.hpp) on strings given as data.
//
// Grammar:
//   format      := (text | '{{' | '}}' | placeholder)*
//   placeholder := '{' [index] [':' spec] '}'
//   spec        := [[fill] align] [sign] ['#'] ['0'] [width] ['.' precision] [trait]
//   align       := '<' | '^' | '>'          sign := '+' | '-'
//   width       := count                    precision := count | '*'
//   count       := integer | integer '$'    (the '$' form names a count argument)
//   trait       := '' | '?' | 'x?' | 'X?' | 'x' | 'X' | 'o' | 'b' | 'e' | 'E' | 'p'
// An omitted index takes the next argument in order; '.*' first takes the
// next argument as the precision, then the value (the next one again unless
// an index is given).
#pragma once

#include "vesk/core/fmt/mod.hpp"

namespace vesk::core::fmt::parse {

// The integer types that may give a width or precision (the 128-bit ones
// included, which strict C++ does not count as integral).
template <class T>
concept CountInteger = (::std::is_integral_v<T> && !::std::is_same_v<T, bool>) || ::std::is_same_v<T, i128> ||
                       ::std::is_same_v<T, u128>;

enum class ErrorKind : u8 {
  UnmatchedClose,    // a '}' that neither closes a placeholder nor is doubled
  Unterminated,      // the string ends inside a placeholder
  ExpectedClose,     // something other than '}' where a placeholder must end
  NamedArgument,     // an argument or count given by name
  UnknownTrait,      // a trait letter outside the list
  MissingPrecision,  // '.' without a count or '*'
  CountTooLarge,     // a number beyond the machine word
};

// What went wrong and the byte offset where it was found.
struct Error {
  ErrorKind kind;
  usize pos;
  friend constexpr bool operator==(Error, Error) noexcept = default;

  // "invalid format string: ..." with the offset.
  VESK_API fmt::Result fmt_display(Formatter& f) const;
  VESK_API fmt::Result fmt_debug(Formatter& f) const;
};

constexpr str message(ErrorKind k) noexcept {
  switch (k) {
    case ErrorKind::UnmatchedClose: return "unmatched `}` found";
    case ErrorKind::Unterminated: return "expected `}` but string was terminated";
    case ErrorKind::ExpectedClose: return "expected `}` to end the placeholder";
    case ErrorKind::NamedArgument: return "named arguments are not supported";
    case ErrorKind::UnknownTrait: return "unknown format trait";
    case ErrorKind::MissingPrecision: return "expected a count or `*` after `.`";
    case ErrorKind::CountTooLarge: return "number too large to fit in a machine word";
  }
  return "";
}

enum class Trait : u8 { Display, Debug, LowerHex, UpperHex, Octal, Binary, LowerExp, UpperExp, Pointer };
inline constexpr usize TRAIT_COUNT = 9;

// One parsed placeholder. Argument indices refer to the caller's arguments
// (the compile-time front end later maps them onto the record's slots).
struct Placeholder {
  usize arg;
  Trait trait;
  u32 flags;
  char32_t fill;
  RawAlign align;
  CountSpec width;      // FromArgument: the index of a count argument
  CountSpec precision;  // likewise
  // Whether every setting is the default (the trait may still differ).
  constexpr bool is_default() const noexcept {
    return flags == 0 && fill == U' ' && align == RawAlign::Unknown && width.tag == CountTag::Omitted &&
           precision.tag == CountTag::Omitted;
  }
};

// One step of the parse: a run of literal text (a substring of the input;
// an escaped brace is a run of one brace), a placeholder, or the end.
struct Event {
  enum class Kind : u8 { Literal, Placeholder, End };
  Kind kind;
  usize begin;  // Literal: the byte range of the text
  usize len;
  Placeholder placeholder;
};

class Parser {
 public:
  constexpr Parser(const char* text, usize len) noexcept : s_(text), n_(len) {}

  // The next event; false with *err set on malformed input.
  constexpr bool next(Event& ev, Error& err) noexcept {
    if (i_ >= n_) {
      ev.kind = Event::Kind::End;
      return true;
    }
    char c = s_[i_];
    if (c == '{' && i_ + 1 < n_ && s_[i_ + 1] == '{') return escaped(ev);
    if (c == '}') {
      if (i_ + 1 < n_ && s_[i_ + 1] == '}') return escaped(ev);
      return fail(err, ErrorKind::UnmatchedClose, i_);
    }
    if (c == '{') return placeholder(ev, err);
    usize start = i_;
    while (i_ < n_ && s_[i_] != '{' && s_[i_] != '}') ++i_;
    ev.kind = Event::Kind::Literal;
    ev.begin = start;
    ev.len = i_ - start;
    return true;
  }

  // The number of arguments taken in order so far.
  constexpr usize implicit_count() const noexcept { return next_arg_; }

 private:
  constexpr bool escaped(Event& ev) noexcept {
    ev.kind = Event::Kind::Literal;
    ev.begin = i_;
    ev.len = 1;
    i_ += 2;
    return true;
  }
  constexpr bool fail(Error& err, ErrorKind k, usize pos) noexcept {
    err = Error{k, pos};
    i_ = n_;
    return false;
  }
  constexpr bool at_end() const noexcept { return i_ >= n_; }
  constexpr char peek(usize ahead = 0) const noexcept { return i_ + ahead < n_ ? s_[i_ + ahead] : '\0'; }
  static constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
  static constexpr bool is_ident_start(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  static constexpr bool is_align(char c) noexcept { return c == '<' || c == '^' || c == '>'; }
  static constexpr RawAlign align_of(char c) noexcept {
    return c == '<' ? RawAlign::Left : c == '>' ? RawAlign::Right : RawAlign::Center;
  }

  // Digits at the cursor as a machine word.
  constexpr bool integer(usize& out, Error& err) noexcept {
    usize start = i_, v = 0;
    while (!at_end() && is_digit(peek())) {
      usize d = usize(peek() - '0');
      if (v > (usize(-1) - d) / 10) return fail(err, ErrorKind::CountTooLarge, start);
      v = v * 10 + d;
      ++i_;
    }
    out = v;
    return true;
  }

  // A width or precision: a literal, or a count argument with '$'.
  constexpr bool count(CountSpec& out, Error& err) noexcept {
    if (is_ident_start(peek())) {
      usize j = i_;
      while (j < n_ && (is_ident_start(s_[j]) || is_digit(s_[j]))) ++j;
      if (j < n_ && s_[j] == '$') return fail(err, ErrorKind::NamedArgument, i_);
      out = CountSpec::omitted();
      return true;
    }
    if (!is_digit(peek())) {
      out = CountSpec::omitted();
      return true;
    }
    usize v = 0;
    if (!integer(v, err)) return false;
    if (peek() == '$') {
      ++i_;
      out = CountSpec::from_argument(v);
    } else {
      out = CountSpec::literal(v);
    }
    return true;
  }

  // The UTF-8 length of the character starting at byte j.
  constexpr usize char_len(usize j) const noexcept {
    u8 b = u8(s_[j]);
    usize l = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return j + l <= n_ ? l : n_ - j;
  }
  constexpr char32_t decode(usize j, usize l) const noexcept {
    u32 b0 = u8(s_[j]);
    if (l == 1) return char32_t(b0);
    u32 v = l == 2 ? (b0 & 0x1F) : l == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (usize k = 1; k < l; ++k) v = v << 6 | (u8(s_[j + k]) & 0x3F);
    return char32_t(v);
  }

  constexpr bool placeholder(Event& ev, Error& err) noexcept {
    usize open = i_++;
    Placeholder p{0, Trait::Display, 0, U' ', RawAlign::Unknown, CountSpec::omitted(), CountSpec::omitted()};
    bool explicit_arg = false;
    usize arg = 0;
    if (is_digit(peek())) {
      if (!integer(arg, err)) return false;
      explicit_arg = true;
    } else if (is_ident_start(peek())) {
      return fail(err, ErrorKind::NamedArgument, i_);
    }
    if (at_end()) return fail(err, ErrorKind::Unterminated, open);
    if (peek() == ':') {
      ++i_;
      if (at_end()) return fail(err, ErrorKind::Unterminated, open);
      // [[fill] align]
      usize l = char_len(i_);
      if (i_ + l < n_ && is_align(s_[i_ + l])) {
        p.fill = decode(i_, l);
        p.align = align_of(s_[i_ + l]);
        i_ += l + 1;
      } else if (is_align(peek())) {
        p.align = align_of(peek());
        ++i_;
      }
      if (peek() == '+') {
        p.flags |= 1u << SignPlus;
        ++i_;
      } else if (peek() == '-') {
        p.flags |= 1u << SignMinus;
        ++i_;
      }
      if (peek() == '#') {
        p.flags |= 1u << Alternate;
        ++i_;
      }
      if (peek() == '0' && peek(1) != '$') {
        p.flags |= 1u << SignAwareZeroPad;
        ++i_;
      }
      if (!count(p.width, err)) return false;
      if (peek() == '.') {
        ++i_;
        if (peek() == '*') {
          ++i_;
          p.precision = CountSpec::from_argument(next_arg_++);
        } else {
          if (!is_digit(peek()) && !is_ident_start(peek())) return fail(err, ErrorKind::MissingPrecision, i_);
          if (!count(p.precision, err)) return false;
          if (p.precision.tag == CountTag::Omitted) return fail(err, ErrorKind::MissingPrecision, i_);
        }
      }
      // [trait]
      usize t = i_;
      char c = peek();
      if (c == '?') {
        p.trait = Trait::Debug;
        ++i_;
      } else if ((c == 'x' || c == 'X') && peek(1) == '?') {
        p.trait = Trait::Debug;
        p.flags |= 1u << (c == 'x' ? DebugLowerHex : DebugUpperHex);
        i_ += 2;
      } else if (is_ident_start(c)) {
        usize j = i_;
        while (j < n_ && (is_ident_start(s_[j]) || is_digit(s_[j]))) ++j;
        if (j - i_ != 1) return fail(err, ErrorKind::UnknownTrait, t);
        switch (c) {
          case 'x': p.trait = Trait::LowerHex; break;
          case 'X': p.trait = Trait::UpperHex; break;
          case 'o': p.trait = Trait::Octal; break;
          case 'b': p.trait = Trait::Binary; break;
          case 'e': p.trait = Trait::LowerExp; break;
          case 'E': p.trait = Trait::UpperExp; break;
          case 'p': p.trait = Trait::Pointer; break;
          default: return fail(err, ErrorKind::UnknownTrait, t);
        }
        ++i_;
      }
    }
    if (at_end()) return fail(err, ErrorKind::Unterminated, open);
    if (peek() != '}') return fail(err, ErrorKind::ExpectedClose, i_);
    ++i_;
    p.arg = explicit_arg ? arg : next_arg_++;
    ev.kind = Event::Kind::Placeholder;
    ev.placeholder = p;
    return true;
  }

  const char* s_;
  usize n_;
  usize i_ = 0;
  usize next_arg_ = 0;
};

}  // namespace vesk::core::fmt::parse
