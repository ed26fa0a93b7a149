/*
 * Converts characters from and to text and digits, and writes the related errors and escape
 * iterators. Bad input to parsing and digit conversion comes back as Err or None, while a radix
 * out of range or a buffer too small panics with the location passed in. The messages that name a
 * code share one hexadecimal routine working in a stack buffer. Debug forms are either fixed text
 * or go through the struct and tuple builders.
 */
#include "vesk/core/char/mod.hpp"

#include "vesk/core/fmt/builders.hpp"
#include "vesk/core/fmt/escape.hpp"
#include "vesk/core/panicking.hpp"

namespace vesk::core::char_ {

using fmt::Arguments;
using fmt::ArgumentV1;

fmt::Result CharTryFromError::fmt_display(fmt::Formatter& f) const { return f.pad(description()); }
fmt::Result CharTryFromError::fmt_debug(fmt::Formatter& f) const { return f.write_str("CharTryFromError(())"); }
fmt::Result TryFromCharError::fmt_display(fmt::Formatter& f) const { return f.pad("unicode code point out of range"); }
fmt::Result TryFromCharError::fmt_debug(fmt::Formatter& f) const { return f.write_str("TryFromCharError(())"); }
fmt::Result ParseCharError::fmt_display(fmt::Formatter& f) const { return f.pad(description()); }
namespace {
// Debug of a str adds quotes; this wrapper writes the text bare, so an enumerator prints as kind:
// EmptyString.
struct Name {
  str n;
  fmt::Result fmt_debug(fmt::Formatter& f) const { return f.write_str(n); }
};
}  // namespace

fmt::Result ParseCharError::fmt_debug(fmt::Formatter& f) const {
  Name k{kind == CharErrorKind::EmptyString ? str("EmptyString") : str("TooManyChars")};
  return f.debug_struct_field1_finish("ParseCharError", "kind", fmt::DynDebug::of(k));
}

// Lower-case hexadecimal without prefix.
static str hex_of(u32 v, u8 (&buf)[8]) {
  // Digits fill the buffer from its end, which puts them in reading order; eight places hold the
  // largest u32. The loop body runs at least once, so 0 gives "0" and not an empty text. The
  // result points into buf and must not outlive it.
  usize i = 8;
  do {
    u32 d = v & 0xF;
    buf[--i] = u8(d < 10 ? '0' + d : 'a' + d - 10);
    v >>= 4;
  } while (v != 0);
  return str::from_utf8_unchecked(buf + i, 8 - i);
}

fmt::Result DecodeUtf16Error::fmt_display(fmt::Formatter& f) const {
  u8 buf[8];
  str h = hex_of(code, buf);
  const str pieces[] = {"unpaired surrogate found: "};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(h)};
  return f.write_fmt(Arguments::new_v1(pieces, args));
}
fmt::Result DecodeUtf16Error::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("DecodeUtf16Error", "code", fmt::DynDebug::of(code));
}

Result<char32_t, ParseCharError> from_str(str s) noexcept {
  if (s.is_empty()) return Err(ParseCharError{CharErrorKind::EmptyString});
  u8 b = s.as_ptr()[0];
  // The first byte alone tells the width, which relies on s being valid UTF-8. A single character
  // fills the string exactly: "ab" has width 1 but length 2, so it is TooManyChars.
  usize w = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (w != s.len()) return Err(ParseCharError{CharErrorKind::TooManyChars});
  const u8* p = s.as_ptr();
  u32 c = p[0];
  if (w == 2) c = (c & 0x1F) << 6 | (p[1] & 0x3F);
  // Each continuation byte adds six bits. E2 82 AC gives 2 << 12 | 2 << 6 | 0x2C, which is U+20AC.
  if (w == 3) c = (c & 0x0F) << 12 | u32(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
  if (w == 4) c = (c & 0x07) << 18 | u32(p[1] & 0x3F) << 12 | u32(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
  return Ok(char32_t(c));
}

[[noreturn]] static void bad_radix(str what, const Location& loc) {
  const str pieces[] = {"", ": invalid radix -- radix must be in the range 2 to 36 inclusive"};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(what)};
  panicking::panic_fmt(Arguments::new_v1(pieces, args), loc);
}

Option<char32_t> from_digit(u32 num, u32 radix, const Location& loc) {
  if (radix < 2 || radix > 36) bad_radix("from_digit", loc);
  if (num >= radix) return None;
  return Some(char32_t(num < 10 ? U'0' + num : U'a' + num - 10));
}

Option<u32> to_digit(char32_t c, u32 radix, const Location& loc) {
  if (radix < 2 || radix > 36) bad_radix("to_digit", loc);
  u32 v = u32(c), d;
  // The subtraction is unsigned, so a character below '0' wraps to a huge value and one comparison
  // checks both ends. Setting bit 0x20 folds upper case onto lower case: 'F' becomes 'f' and gives
  // 5 + 10 = 15.
  if (v - '0' < 10)
    d = v - '0';
  else if ((v | 0x20) - 'a' < 26)
    d = (v | 0x20) - 'a' + 10;
  else
    return None;
  // A valid digit can still be too large for the radix: 'F' is 15 in radix 16 but None in radix
  // 10.
  if (d < radix) return Some(d);
  return None;
}

// "encode_utf8: need 3 bytes to encode U+20AC, but the buffer has 2"
[[noreturn]] static void encode_fail(str what, str unit, usize need, char32_t c, usize have, const Location& loc) {
  u8 buf[8];
  str h = hex_of(u32(c), buf);
  u8 up[8];
  usize n = 0;
  // hex_of yields lower case, and subtracting 32 raises a to f: 20ac becomes 20AC. The digits 0 to
  // 9 sort below 'a' and stay as they are.
  for (u8 b : h) up[n++] = b >= 'a' ? u8(b - 32) : b;
  str hu = str::from_utf8_unchecked(up, n);
  const str pieces[] = {"", ": need ", " ", " to encode U+", ", but the buffer has "};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(what), fmt::argument<fmt::Display>(need),
                             fmt::argument<fmt::Display>(unit), fmt::argument<fmt::Display>(hu),
                             fmt::argument<fmt::Display>(have)};
  panicking::panic_fmt(Arguments::new_v1(pieces, args), loc);
}

str encode_utf8(char32_t c, ::std::span<u8> dst, const Location& loc) {
  usize n = len_utf8(c);
  // The size check must come before the raw encoder, which gets only a pointer and cannot see
  // where the buffer ends. The returned text views the first n bytes of dst, not the whole buffer.
  if (dst.size() < n) encode_fail("encode_utf8", "bytes", n, c, dst.size(), loc);
  encode_utf8_raw(u32(c), dst.data());
  return str::from_utf8_unchecked(dst.data(), n);
}

::std::span<u16> encode_utf16(char32_t c, ::std::span<u16> dst, const Location& loc) {
  usize n = len_utf16(c);
  if (dst.size() < n) encode_fail("encode_utf16", "units", n, c, dst.size(), loc);
  encode_utf16_raw(u32(c), dst.data());
  return dst.first(n);
}

// The iterator is taken by value, so Display prints what is left of the escape without advancing
// the original.
template <class I>
static fmt::Result write_rest(I copy, fmt::Formatter& f) {
  for (;;) {
    Option<char32_t> c = copy.next();
    if (c.is_none()) return fmt::ok();
    if (f.write_char(c.unwrap_unchecked()).is_err()) return fmt::error();
  }
}

fmt::Result EscapeUnicode::fmt_display(fmt::Formatter& f) const { return write_rest(*this, f); }
fmt::Result EscapeDefault::fmt_display(fmt::Formatter& f) const { return write_rest(*this, f); }

static str unicode_state_name(EscapeUnicode::State s) {
  switch (s) {
    case EscapeUnicode::State::Done: return "Done";
    case EscapeUnicode::State::RightBrace: return "RightBrace";
    case EscapeUnicode::State::Value: return "Value";
    case EscapeUnicode::State::LeftBrace: return "LeftBrace";
    case EscapeUnicode::State::Type: return "Type";
    case EscapeUnicode::State::Backslash: return "Backslash";
  }
  return "";
}

fmt::Result EscapeUnicode::fmt_debug(fmt::Formatter& f) const {
  Name st{unicode_state_name(state_)};
  const usize idx = hex_digit_idx_;
  return f.debug_struct_field3_finish("EscapeUnicode", "c", fmt::DynDebug::of(c_), "state", fmt::DynDebug::of(st),
                                      "hex_digit_idx", fmt::DynDebug::of(idx));
}

namespace {
// Shows the state together with what it carries: the character, or the nested unicode escape. Both
// pointers are borrowed from the escape being formatted, so this must not outlive that call.
struct DefaultState {
  const EscapeDefault* e;
  const EscapeUnicode* u;
  fmt::Result fmt_debug(fmt::Formatter& f) const {
    char32_t c = e->character();
    switch (e->state()) {
      case EscapeDefault::State::Done: return f.write_str("Done");
      case EscapeDefault::State::Char: return f.debug_tuple_field1_finish("Char", fmt::DynDebug::of(c));
      case EscapeDefault::State::Backslash: return f.debug_tuple_field1_finish("Backslash", fmt::DynDebug::of(c));
      case EscapeDefault::State::Unicode: return f.debug_tuple_field1_finish("Unicode", fmt::DynDebug::of(*u));
    }
    return fmt::ok();
  }
};
}  // namespace

fmt::Result EscapeDefault::fmt_debug(fmt::Formatter& f) const {
  DefaultState st{this, &unicode_};
  return f.debug_struct_field1_finish("EscapeDefault", "state", fmt::DynDebug::of(st));
}

}  // namespace vesk::core::char_
