// C string views, their errors and text forms.
#include "vesk/core/ffi/c_str.hpp"

#include "vesk/core/panicking.hpp"

namespace vesk::core::ffi {

void CStr::index_failed(usize index, usize len, const Location& loc) { panicking::panic_bounds_check(index, len, loc); }

// Sends unescaped stretches out as one slice. run marks the first byte not yet written: an escape
// first flushes the bytes from run to i, then writes itself and moves run past its byte.
fmt::Result debug_ascii_quoted(::std::span<const u8> s, fmt::Formatter& f) {
  static constexpr char hex[] = "0123456789abcdef";
  if (f.write_str("\"").is_err()) return fmt::error();
  usize run = 0;
  for (usize i = 0; i < s.size(); ++i) {
    u8 b = s[i];
    char esc[4];
    usize n;
    switch (b) {
      case '\t': esc[0] = '\\', esc[1] = 't', n = 2; break;
      case '\r': esc[0] = '\\', esc[1] = 'r', n = 2; break;
      case '\n': esc[0] = '\\', esc[1] = 'n', n = 2; break;
      case '\\':
      case '\'':
      case '"': esc[0] = '\\', esc[1] = char(b), n = 2; break;
      default:
        // This continue belongs to the for loop, not the switch, so a printable byte just
        // lengthens the run. All bytes from 0x7F up are escaped, 0xE9 as \xe9, which keeps every
        // slice pure ASCII and thus valid UTF-8.
        if (b >= 0x20 && b < 0x7F) continue;
        esc[0] = '\\', esc[1] = 'x', esc[2] = hex[b >> 4], esc[3] = hex[b & 15], n = 4;
    }
    if (f.write_str(str::from_utf8_unchecked(s.data() + run, i - run)).is_err()) return fmt::error();
    if (f.write_str(str::from_utf8_unchecked(esc, n)).is_err()) return fmt::error();
    run = i + 1;
  }
  // Flushes what follows the last escape, or the whole input if there was none; the slice may be
  // empty.
  if (f.write_str(str::from_utf8_unchecked(s.data() + run, s.size() - run)).is_err()) return fmt::error();
  return f.write_str("\"");
}

fmt::Result CStr::fmt_debug(fmt::Formatter& f) const { return debug_ascii_quoted(to_bytes(), f); }

fmt::Result FromBytesWithNulErrorKind::fmt_debug(fmt::Formatter& f) const {
  // position is left out here, as it is shown only for an interior nul.
  if (tag == Tag::NotNulTerminated) return f.write_str("NotNulTerminated");
  return f.debug_tuple_field1_finish("InteriorNul", fmt::DynDebug::of(position));
}

str FromBytesWithNulError::description() const noexcept {
  return kind_.tag == FromBytesWithNulErrorKind::Tag::InteriorNul ? str("data provided contains an interior nul byte")
                                                                  : str("data provided is not nul terminated");
}

fmt::Result FromBytesWithNulError::fmt_display(fmt::Formatter& f) const {
  if (f.write_str(description()).is_err()) return fmt::error();
  // Only the interior kind has a place to report, as in "data provided contains an interior nul
  // byte at byte pos 3".
  if (kind_.tag != FromBytesWithNulErrorKind::Tag::InteriorNul) return fmt::ok();
  const str pieces[] = {" at byte pos "};
  const fmt::ArgumentV1 args[] = {fmt::argument<fmt::Display>(kind_.position)};
  return f.write_fmt(fmt::Arguments::new_v1(pieces, args));
}

fmt::Result FromBytesWithNulError::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct_field1_finish("FromBytesWithNulError", "kind", fmt::DynDebug::of(kind_));
}

fmt::Result FromBytesUntilNulError::fmt_display(fmt::Formatter& f) const {
  return f.write_str("data provided does not contain a nul");
}
fmt::Result FromBytesUntilNulError::fmt_debug(fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("FromBytesUntilNulError", fmt::DynDebug::of(unit));
}

}  // namespace vesk::core::ffi
