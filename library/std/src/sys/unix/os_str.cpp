// The byte forms behind OS strings: case mapping and the text forms.
#include "vesk/std/ffi/os_str.hpp"

#include "vesk/core/str/lossy.hpp"
#include "vesk/core/unicode/mod.hpp"

namespace vesk::std::sys::unix::os_str {

namespace fmt = core::fmt;

// Maps ASCII case and writes OS strings as text, although their bytes need not be valid UTF-8.
// Both text forms walk the bytes as chunks, a valid run followed by an invalid one that may be
// empty; display puts U+FFFD in place of an invalid run, while debug keeps its bytes as hex
// escapes. Case mapping and comparison touch only ASCII letters, so other bytes pass through
// unchanged.
Buf Slice::to_ascii_lowercase() const {
  Buf b = to_owned();
  for (u8& c : b.inner)
    if (c >= 'A' && c <= 'Z') c = u8(c + 32);
  return b;
}

Buf Slice::to_ascii_uppercase() const {
  Buf b = to_owned();
  for (u8& c : b.inner)
    if (c >= 'a' && c <= 'z') c = u8(c - 32);
  return b;
}

fmt::Result Slice::fmt_display(fmt::Formatter& f) const {
  // An empty string yields no chunk, so without this a requested width would produce no padding.
  if (inner.empty()) return f.pad("");
  core::text::Utf8Chunks chunks(inner);
  bool first = true;
  for (;;) {
    core::Option<core::text::Utf8Chunk> c = chunks.next();
    if (c.is_none()) return fmt::ok();
    const core::text::Utf8Chunk& chunk = c.unwrap_unchecked();
    if (chunk.invalid().empty()) {
      // All valid: the request's width, fill, alignment and precision apply.
      // After a replacement they do not, not even to this last run.
      if (first) return fmt::Display<core::str>::fmt(chunk.valid(), f);
      return f.write_str(chunk.valid());
    }
    // For the bytes 61 FF 62 this writes "a" and U+FFFD, and the next round writes "b" without
    // padding.
    if (f.write_str(chunk.valid()).is_err() || f.write_char(U'\uFFFD').is_err()) return fmt::error();
    first = false;
  }
}

fmt::Result Slice::fmt_debug(fmt::Formatter& f) const {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (f.write_char(U'"').is_err()) return fmt::error();
  core::text::Utf8Chunks chunks(inner);
  for (;;) {
    core::Option<core::text::Utf8Chunk> c = chunks.next();
    if (c.is_none()) break;
    const core::text::Utf8Chunk& chunk = c.unwrap_unchecked();
    const u8* p = chunk.valid().as_ptr();
    const u8* end = p + chunk.valid().len();
    while (p != end) {
      // Decoding advances p by a whole code point, which is sound only because the run is valid
      // UTF-8.
      char32_t ch = core::unicode::detail::next_code_point(p);
      for (char32_t x : core::unicode::escape_debug(ch))
        if (f.write_char(x).is_err()) return fmt::error();
    }
    for (u8 b : chunk.invalid()) {
      // The byte E9 splits into the nibbles 14 and 9 and comes out as \xE9.
      char esc[4] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
      if (f.write_str(core::str::from_utf8_unchecked(esc, 4)).is_err()) return fmt::error();
    }
  }
  return f.write_char(U'"');
}

}  // namespace vesk::std::sys::unix::os_str

namespace vesk::std::ffi {

bool OsStr::eq_ignore_ascii_case(OsStr other) const noexcept {
  // Equal lengths also keep the indexing of other in bounds below.
  if (len() != other.len()) return false;
  auto lower = [](u8 c) { return c >= 'A' && c <= 'Z' ? u8(c + 32) : c; };
  for (usize i = 0; i < len(); ++i)
    if (lower(as_bytes()[i]) != lower(other.as_bytes()[i])) return false;
  return true;
}

}  // namespace vesk::std::ffi
