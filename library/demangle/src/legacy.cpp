// The legacy mangling: "_ZN" (or "ZN", "__ZN"), then path elements, each a
// decimal length and that many bytes, then 'E'. The last element of a symbol
// is normally its hash, "h" followed by hex digits. Inside elements,
// characters that a linker symbol cannot hold are escaped between '$' signs
// and "::" is spelled "..".
#include "legacy.hpp"

namespace vesk::demangle::legacy {

using core::None;
using core::Option;
using core::Some;
namespace fmt = core::fmt;

namespace {

constexpr bool is_digit(u8 c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_hex(u8 c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "h" followed only by hex digits of either case.
bool is_hash(const u8* p, usize n) noexcept {
  if (n == 0 || p[0] != 'h') return false;
  for (usize i = 1; i < n; ++i)
    if (!is_hex(p[i])) return false;
  return true;
}

str slice(const u8* p, usize n) noexcept { return str::from_utf8_unchecked(p, n); }

// The fixed escapes, by their text between the '$' signs.
Option<str> simple_escape(const u8* p, usize n) noexcept {
  if (n == 1 && p[0] == 'C') return Some(str(","));
  if (n != 2) return None;
  const u8 a = p[0], b = p[1];
  if (a == 'S' && b == 'P') return Some(str("@"));
  if (a == 'B' && b == 'P') return Some(str("*"));
  if (a == 'R' && b == 'F') return Some(str("&"));
  if (a == 'L' && b == 'T') return Some(str("<"));
  if (a == 'G' && b == 'T') return Some(str(">"));
  if (a == 'L' && b == 'P') return Some(str("("));
  if (a == 'R' && b == 'P') return Some(str(")"));
  return None;
}

// "u" + lower-case hex digits: a scalar value that is not a control character.
Option<char32_t> unicode_escape(const u8* p, usize n) noexcept {
  if (n < 2 || p[0] != 'u') return None;
  u32 v = 0;
  for (usize i = 1; i < n; ++i) {
    const u8 c = p[i];
    u32 d;
    if (is_digit(c))
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return None;
    v = v * 16 + d;
    if (v > 0x10FFFF) return None;  // leading zeros never get here
  }
  if (v >= 0xD800 && v <= 0xDFFF) return None;
  if (v < 0x20 || (v >= 0x7F && v < 0xA0)) return None;
  return Some(char32_t(v));
}

fmt::Result print_element(const u8* p, usize n, fmt::Formatter& f) {
  if (n >= 2 && p[0] == '_' && p[1] == '$') ++p, --n;
  usize i = 0;
  while (i < n) {
    const u8 c = p[i];
    if (c == '.') {
      if (i + 1 < n && p[i + 1] == '.') {
        if (f.write_str("::").is_err()) return fmt::error();
        i += 2;
      } else {
        if (f.write_str(".").is_err()) return fmt::error();
        i += 1;
      }
    } else if (c == '$') {
      usize end = i + 1;
      while (end < n && p[end] != '$') ++end;
      if (end == n) break;  // no closing '$': the rest goes out as it is
      const u8* esc = p + i + 1;
      const usize esc_len = end - i - 1;
      if (Option<str> s = simple_escape(esc, esc_len); s.is_some()) {
        if (f.write_str(s.unwrap_unchecked()).is_err()) return fmt::error();
      } else if (Option<char32_t> ch = unicode_escape(esc, esc_len); ch.is_some()) {
        if (f.write_char(ch.unwrap_unchecked()).is_err()) return fmt::error();
      } else {
        break;  // an unknown escape: the rest goes out as it is
      }
      i = end + 1;
    } else {
      usize j = i + 1;
      while (j < n && p[j] != '$' && p[j] != '.') ++j;
      if (f.write_str(slice(p + i, j - i)).is_err()) return fmt::error();
      i = j;
    }
  }
  return f.write_str(slice(p + i, n - i));
}

}  // namespace

Option<Parsed> parse(str symbol) noexcept {
  const u8* s = symbol.as_ptr();
  const usize len = symbol.len();
  usize start;
  if (len > 4 && s[0] == '_' && s[1] == 'Z' && s[2] == 'N')
    start = 3;
  else if (len > 3 && s[0] == 'Z' && s[1] == 'N')
    start = 2;
  else if (len > 5 && s[0] == '_' && s[1] == '_' && s[2] == 'Z' && s[3] == 'N')
    start = 4;
  else
    return None;
  for (usize i = start; i < len; ++i)
    if (s[i] & 0x80) return None;

  usize i = start, elements = 0;
  for (;;) {
    if (i == len) return None;
    if (s[i] == 'E') break;
    if (!is_digit(s[i])) return None;
    usize n = 0;
    while (i < len && is_digit(s[i])) {
      if (__builtin_mul_overflow(n, usize(10), &n) || __builtin_add_overflow(n, usize(s[i] - '0'), &n)) return None;
      ++i;
    }
    if (n > len - i) return None;
    i += n;
    ++elements;
  }
  return Some(Parsed{slice(s + start, len - start), elements, slice(s + i + 1, len - i - 1)});
}

fmt::Result print(str body, usize element_count, fmt::Formatter& f) {
  const u8* p = body.as_ptr();
  const bool alternate = f.alternate();
  for (usize e = 0; e < element_count; ++e) {
    usize n = 0;
    while (is_digit(*p)) n = n * 10 + usize(*p++ - '0');
    const u8* element = p;
    p += n;
    if (alternate && e + 1 == element_count && is_hash(element, n)) break;
    if (e != 0 && f.write_str("::").is_err()) return fmt::error();
    if (print_element(element, n, f).is_err()) return fmt::error();
  }
  return fmt::ok();
}

}  // namespace vesk::demangle::legacy
