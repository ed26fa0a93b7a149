// Escapes of characters and strings for Debug output, and the text forms of
// the case-mapping iterators.
#include "vesk/core/unicode/mod.hpp"

namespace vesk::core::unicode {

namespace {
// Takes the iterator by value, so the const callers that pass *this keep their own position. Stops
// at the first failed write.
template <class It>
fmt::Result write_all(fmt::Formatter& f, It it) {
  for (char32_t c : it)
    if (f.write_char(c).is_err()) return fmt::error();
  return fmt::ok();
}
// Name(c1, c2, ...) with each character in its Debug form.
template <class It>
fmt::Result write_debug_list(fmt::Formatter& f, str name, It it) {
  if (f.write_str(name).is_err() || f.write_str("(").is_err()) return fmt::error();
  bool first = true;
  for (char32_t c : it) {
    if (!first && f.write_str(", ").is_err()) return fmt::error();
    first = false;
    if (fmt::Debug<char32_t>::fmt(c, f).is_err()) return fmt::error();
  }
  return f.write_str(")");
}
}  // namespace

fmt::Result CaseMappingIter::fmt_display(fmt::Formatter& f) const { return write_all(f, *this); }

// Debug: the state and the characters it still holds, e.g. Two('S', 'S').
fmt::Result CaseMappingIter::fmt_debug(fmt::Formatter& f) const {
  // Indexed by the numeric value of state_, so the order here must follow that of the State
  // enumerators.
  static constexpr str names[] = {"Zero", "One", "Two", "Three"};
  // The empty state prints without parentheses, so it cannot go through write_debug_list.
  if (state_ == State::Zero) return f.write_str("Zero");
  return write_debug_list(f, names[usize(state_)], *this);
}
fmt::Result ToLowercase::fmt_debug(fmt::Formatter& f) const {
  if (f.write_str("ToLowercase(").is_err() || iter_.fmt_debug(f).is_err()) return fmt::error();
  return f.write_str(")");
}
fmt::Result ToUppercase::fmt_debug(fmt::Formatter& f) const {
  if (f.write_str("ToUppercase(").is_err() || iter_.fmt_debug(f).is_err()) return fmt::error();
  return f.write_str(")");
}

// The first matching rule wins: fixed backslash escapes, then quotes as args asks, then grapheme
// extenders, then printability. A quote that is not to be escaped returns as itself at once.
EscapeDebug EscapeDebug::ext(char32_t c, EscapeDebugExtArgs args) noexcept {
  using char_::EscapeDefault;
  switch (c) {
    case U'\0': return EscapeDebug(EscapeDefault::backslash(U'0'));
    case U'\t': return EscapeDebug(EscapeDefault::backslash(U't'));
    case U'\r': return EscapeDebug(EscapeDefault::backslash(U'r'));
    case U'\n': return EscapeDebug(EscapeDefault::backslash(U'n'));
    case U'\\': return EscapeDebug(EscapeDefault::backslash(c));
    case U'"': return EscapeDebug(args.escape_double_quote ? EscapeDefault::backslash(c) : EscapeDefault::printable(c));
    case U'\'':
      return EscapeDebug(args.escape_single_quote ? EscapeDefault::backslash(c) : EscapeDefault::printable(c));
    default: break;
  }
  // No code point below U+0300 is a grapheme extender, so the comparison spares common text the
  // table lookup. With the flag set, U+0301 comes out as a Unicode escape; without it,
  // is_printable decides.
  if (args.escape_grapheme_extended && c >= 0x300 && grapheme_extend::lookup(c))
    return EscapeDebug(EscapeDefault::unicode(c));
  return EscapeDebug(is_printable(c) ? EscapeDefault::printable(c) : EscapeDefault::unicode(c));
}

fmt::Result EscapeDebug::fmt_display(fmt::Formatter& f) const { return write_all(f, *this); }
fmt::Result EscapeDebug::fmt_debug(fmt::Formatter& f) const {
  if (f.write_str("EscapeDebug(").is_err() || inner_.fmt_debug(f).is_err()) return fmt::error();
  return f.write_str(")");
}

}  // namespace vesk::core::unicode

namespace vesk::core::text {

using unicode::EscapeDebugExtArgs;

// Keeps pointers into s without copying, so the text must outlive the iterator. pending_ starts
// empty, which makes the first next() decode a character.
EscapeDebug::EscapeDebug(str s) noexcept
    : ptr_(s.as_ptr()), end_(s.as_ptr() + s.len()), first_(true), pending_(unicode::EscapeDebug::empty()) {}

// Hands out the pending escape one character at a time and decodes the next source character once
// it is used up. A newline thus takes two calls, giving a backslash and then 'n'.
Option<char32_t> EscapeDebug::next() noexcept {
  for (;;) {
    if (Option<char32_t> c = pending_.next(); c.is_some()) return c;
    if (ptr_ == end_) return None;
    // Moves ptr_ past one whole sequence. It is not given end_, so it relies on the str holding
    // complete, valid UTF-8.
    char32_t c = unicode::detail::next_code_point(ptr_);
    // Only the first character has grapheme extenders escaped: there a combining mark has no base
    // character in the string to attach to. Later ones stay with the character before them.
    pending_ = unicode::EscapeDebug::ext(c, EscapeDebugExtArgs{first_, true, true});
    first_ = false;
  }
}

fmt::Result EscapeDebug::fmt_display(fmt::Formatter& f) const {
  // Iterating consumes the state, so a const method has to walk a copy; what remains in this
  // iterator is printed and left in place.
  EscapeDebug copy = *this;
  for (char32_t c : copy)
    if (f.write_char(c).is_err()) return fmt::error();
  return fmt::ok();
}
fmt::Result EscapeDebug::fmt_debug(fmt::Formatter& f) const {
  return f.debug_struct("EscapeDebug").finish_non_exhaustive();
}

}  // namespace vesk::core::text
