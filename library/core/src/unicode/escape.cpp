// Escapes of characters and strings for Debug output, and the text forms of
// the case-mapping iterators.
#include "vesk/core/unicode/mod.hpp"

namespace vesk::core::unicode {

namespace {
fmt::Result write_chars(fmt::Formatter& f, const char32_t* b, const char32_t* e) {
  for (; b != e; ++b)
    if (f.write_char(*b).is_err()) return fmt::error();
  return fmt::ok();
}
fmt::Result write_debug_list(fmt::Formatter& f, str name, const char32_t* b, const char32_t* e) {
  if (f.write_str(name).is_err() || f.write_str("(").is_err()) return fmt::error();
  for (const char32_t* p = b; p != e; ++p) {
    if (p != b && f.write_str(", ").is_err()) return fmt::error();
    if (fmt::Debug<char32_t>::fmt(*p, f).is_err()) return fmt::error();
  }
  return f.write_str(")");
}
}  // namespace

fmt::Result CaseMappingIter::fmt_display(fmt::Formatter& f) const { return write_chars(f, begin(), end()); }

// Debug: the state and the characters it still holds, e.g. Two('S', 'S').
fmt::Result CaseMappingIter::fmt_debug(fmt::Formatter& f) const {
  static constexpr str names[] = {"Zero", "One", "Two", "Three"};
  if (state_ == State::Zero) return f.write_str("Zero");
  return write_debug_list(f, names[usize(state_)], begin(), end());
}
fmt::Result ToLowercase::fmt_debug(fmt::Formatter& f) const {
  if (f.write_str("ToLowercase(").is_err() || iter_.fmt_debug(f).is_err()) return fmt::error();
  return f.write_str(")");
}
fmt::Result ToUppercase::fmt_debug(fmt::Formatter& f) const {
  if (f.write_str("ToUppercase(").is_err() || iter_.fmt_debug(f).is_err()) return fmt::error();
  return f.write_str(")");
}

EscapeDebug EscapeDebug::ext(char32_t c, EscapeDebugExtArgs args) noexcept {
  EscapeDebug e;
  e.start_ = 0;
  char32_t esc = 0;
  switch (c) {
    case U'\0': esc = U'0'; break;
    case U'\t': esc = U't'; break;
    case U'\r': esc = U'r'; break;
    case U'\n': esc = U'n'; break;
    case U'\\': esc = U'\\'; break;
    case U'"':
      if (args.escape_double_quote) esc = U'"';
      break;
    case U'\'':
      if (args.escape_single_quote) esc = U'\'';
      break;
    default: break;
  }
  if (esc != 0) {
    e.buf_[0] = U'\\';
    e.buf_[1] = esc;
    e.end_ = 2;
    return e;
  }
  const bool unicode_escape =
      (args.escape_grapheme_extended && c >= 0x300 && grapheme_extend::lookup(c)) || !is_printable(c);
  if (!unicode_escape) {
    e.buf_[0] = c;
    e.end_ = 1;
    return e;
  }
  // \u{ then the hexadecimal digits without leading zeros, then }.
  static constexpr char digits[] = "0123456789abcdef";
  u32 v = c;
  int hex = (31 - __builtin_clz(v | 1)) / 4;  // index of the first digit
  usize k = 0;
  e.buf_[k++] = U'\\';
  e.buf_[k++] = U'u';
  e.buf_[k++] = U'{';
  for (; hex >= 0; --hex) e.buf_[k++] = char32_t(digits[(v >> (4 * hex)) & 0xF]);
  e.buf_[k++] = U'}';
  e.end_ = u8(k);
  return e;
}

fmt::Result EscapeDebug::fmt_display(fmt::Formatter& f) const { return write_chars(f, begin(), end()); }
fmt::Result EscapeDebug::fmt_debug(fmt::Formatter& f) const {
  return write_debug_list(f, "EscapeDebug", begin(), end());
}

StrEscapeDebug::StrEscapeDebug(str s) noexcept
    : ptr_(s.as_ptr()), end_(s.as_ptr() + s.len()), first_(true), pending_() {}

Option<char32_t> StrEscapeDebug::next() noexcept {
  for (;;) {
    if (Option<char32_t> c = pending_.next(); c.is_some()) return c;
    if (ptr_ == end_) return None;
    char32_t c = detail::next_code_point(ptr_);
    pending_ = EscapeDebug::ext(c, EscapeDebugExtArgs{first_, true, true});
    first_ = false;
  }
}

fmt::Result StrEscapeDebug::fmt_display(fmt::Formatter& f) const {
  StrEscapeDebug copy = *this;
  for (const char32_t* p = copy.pending_.begin(); p != copy.pending_.end(); ++p)
    if (f.write_char(*p).is_err()) return fmt::error();
  const u8* p = copy.ptr_;
  bool first = copy.first_;
  while (p != copy.end_) {
    char32_t c = detail::next_code_point(p);
    EscapeDebug e = EscapeDebug::ext(c, EscapeDebugExtArgs{first, true, true});
    first = false;
    if (write_chars(f, e.begin(), e.end()).is_err()) return fmt::error();
  }
  return fmt::ok();
}

StrEscapeDebug escape_debug(str s) noexcept { return StrEscapeDebug(s); }

}  // namespace vesk::core::unicode
