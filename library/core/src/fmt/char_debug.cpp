// Debug of characters and strings: quoted, escaped text.
#include "vesk/core/fmt/escape.hpp"
#include "vesk/core/unicode/mod.hpp"

namespace vesk::core::fmt {

using unicode::EscapeDebug;
using unicode::EscapeDebugExtArgs;

Result Debug<char32_t>::fmt(const char32_t& c, Formatter& f) {
  if (f.write_char(U'\'').is_err()) return error();
  EscapeDebug e = EscapeDebug::ext(c, EscapeDebugExtArgs{true, true, false});
  for (char32_t x : e)
    if (f.write_char(x).is_err()) return error();
  return f.write_char(U'\'');
}

// Runs of characters that need no escape go out as one slice.
Result Debug<str>::fmt(const str& s, Formatter& f) {
  if (f.write_char(U'"').is_err()) return error();
  const u8* const base = s.as_ptr();
  const u8* p = base;
  const u8* const end = base + s.len();
  const u8* from = base;
  while (p != end) {
    const u8* at = p;
    u8 b = *p;
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      ++p;
      continue;
    }
    char32_t c = unicode::detail::next_code_point(p);
    EscapeDebug e = EscapeDebug::ext(c, EscapeDebugExtArgs{true, false, true});
    if (e.len() == 1) continue;
    if (f.write_str(str::from_utf8_unchecked(from, usize(at - from))).is_err()) return error();
    for (char32_t x : e)
      if (f.write_char(x).is_err()) return error();
    from = p;
  }
  if (f.write_str(str::from_utf8_unchecked(from, usize(end - from))).is_err()) return error();
  return f.write_char(U'"');
}

}  // namespace vesk::core::fmt
