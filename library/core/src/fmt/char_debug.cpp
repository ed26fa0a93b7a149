// Debug of characters and strings, and of bytes taken as lossy UTF-8:
// quoted, escaped text.
#include "vesk/core/fmt/escape.hpp"
#include "vesk/core/str/lossy.hpp"
#include "vesk/core/unicode/mod.hpp"

namespace vesk::core::fmt {

using unicode::EscapeDebug;
using unicode::EscapeDebugExtArgs;

Result Debug<char32_t>::fmt(const char32_t& c, Formatter& f) {
  if (f.write_char(U'\'').is_err()) return error();
  for (char32_t x : EscapeDebug::ext(c, EscapeDebugExtArgs{true, true, false}))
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

namespace vesk::core::text {

// Valid text goes out in runs; a character whose escape_debug form is more
// than itself ends the run and is written escaped. Invalid bytes are \xHH.
fmt::Result Utf8ChunksDebug::fmt_debug(fmt::Formatter& f) const {
  if (f.write_char(U'"').is_err()) return fmt::error();
  Utf8Chunks chunks(source_);
  for (Option<Utf8Chunk> next = chunks.next(); next.is_some(); next = chunks.next()) {
    const Utf8Chunk& chunk = next.unwrap_unchecked();
    const str valid = chunk.valid();
    const u8* const base = valid.as_ptr();
    const u8* const end = base + valid.len();
    const u8* from = base;
    for (const u8* p = base; p != end;) {
      const u8* at = p;
      char32_t c = unicode::detail::next_code_point(p);
      unicode::EscapeDebug e = unicode::escape_debug(c);
      if (e.len() == 1) continue;
      if (f.write_str(str::from_utf8_unchecked(from, usize(at - from))).is_err()) return fmt::error();
      for (char32_t x : e)
        if (f.write_char(x).is_err()) return fmt::error();
      from = p;
    }
    if (f.write_str(str::from_utf8_unchecked(from, usize(end - from))).is_err()) return fmt::error();
    for (u8 b : chunk.invalid()) {
      static constexpr char hex[] = "0123456789ABCDEF";
      const char text[4] = {'\\', 'x', hex[b >> 4], hex[b & 0xF]};
      if (f.write_str(str::from_utf8_unchecked(text, 4)).is_err()) return fmt::error();
    }
  }
  return f.write_char(U'"');
}

}  // namespace vesk::core::text
