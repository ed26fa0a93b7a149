// Slicing failures, trimming, and the text forms of the string types.
#include "vesk/core/str/mod.hpp"

#include "vesk/core/fmt/escape.hpp"

namespace vesk::core::text {

using fmt::Arguments;
using fmt::ArgumentV1;

namespace {

// The quoted string of a slicing message: at most 256 bytes, cut on a
// character boundary, followed by "[...]" when cut.
struct Shown {
  str text;
  str ellipsis;
};
Shown shown(str s) noexcept {
  constexpr usize MAX_DISPLAY_LENGTH = 256;
  usize cut = s.floor_char_boundary(MAX_DISPLAY_LENGTH);
  return {s.slice_unchecked(0, cut), cut < s.len() ? str("[...]") : str("")};
}

struct ByteRange {
  usize start, end;
  fmt::Result fmt_display(fmt::Formatter& f) const {
    const str pieces[] = {"", ".."};
    const ArgumentV1 args[] = {fmt::argument<fmt::Display>(start), fmt::argument<fmt::Display>(end)};
    return f.write_fmt(Arguments::new_v1(pieces, args));
  }
};

}  // namespace

void slice_error_fail(str s, usize begin, usize end, const Location& loc) {
  Shown t = shown(s);
  if (begin > s.len() || end > s.len()) {
    usize oob = begin > s.len() ? begin : end;
    const str pieces[] = {"byte index ", " is out of bounds of `", "`"};
    const ArgumentV1 args[] = {fmt::argument<fmt::Display>(oob), fmt::argument<fmt::Display>(t.text),
                               fmt::argument<fmt::Display>(t.ellipsis)};
    panicking::panic_fmt(Arguments::new_v1(pieces, args), loc);
  }
  if (begin > end) {
    const str pieces[] = {"begin <= end (", " <= ", ") when slicing `", "`"};
    const ArgumentV1 args[] = {fmt::argument<fmt::Display>(begin), fmt::argument<fmt::Display>(end),
                               fmt::argument<fmt::Display>(t.text), fmt::argument<fmt::Display>(t.ellipsis)};
    panicking::panic_fmt(Arguments::new_v1(pieces, args), loc);
  }
  usize index = !s.is_char_boundary(begin) ? begin : end;
  usize char_start = s.floor_char_boundary(index);
  const u8* p = s.as_ptr() + char_start;
  const char32_t ch = next_code_point(p);
  ByteRange range{char_start, usize(p - s.as_ptr())};
  const str pieces[] = {"byte index ", " is not a char boundary; it is inside ", " (bytes ", ") of `", "`"};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(index), fmt::argument<fmt::Debug>(ch),
                             fmt::argument<fmt::Display>(range), fmt::argument<fmt::Display>(t.text),
                             fmt::argument<fmt::Display>(t.ellipsis)};
  panicking::panic_fmt(Arguments::new_v1(pieces, args), loc);
}

void str_index_overflow_fail(const Location& loc) { panicking::panic("attempted to index str up to maximum usize", loc); }

// ---- Text forms ----

fmt::Result Utf8Error::fmt_display(fmt::Formatter& f) const {
  if (error_len_.is_some()) {
    const u8 n = error_len_.unwrap_unchecked();
    const str pieces[] = {"invalid utf-8 sequence of ", " bytes from index "};
    const ArgumentV1 args[] = {fmt::argument<fmt::Display>(n), fmt::argument<fmt::Display>(valid_up_to_)};
    return f.write_fmt(Arguments::new_v1(pieces, args));
  }
  const str pieces[] = {"incomplete utf-8 byte sequence from index "};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(valid_up_to_)};
  return f.write_fmt(Arguments::new_v1(pieces, args));
}

fmt::Result Utf8Error::fmt_debug(fmt::Formatter& f) const {
  if (error_len_.is_some()) {
    const u8 n = error_len_.unwrap_unchecked();
    const str pieces[] = {"Utf8Error { valid_up_to: ", ", error_len: Some(", ") }"};
    const ArgumentV1 args[] = {fmt::argument<fmt::Display>(valid_up_to_), fmt::argument<fmt::Display>(n)};
    return f.write_fmt(Arguments::new_v1(pieces, args));
  }
  const str pieces[] = {"Utf8Error { valid_up_to: ", ", error_len: None }"};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(valid_up_to_)};
  return f.write_fmt(Arguments::new_v1(pieces, args));
}

fmt::Result ParseBoolError::fmt_display(fmt::Formatter& f) const {
  return f.pad("provided string was not `true` or `false`");
}
fmt::Result ParseBoolError::fmt_debug(fmt::Formatter& f) const { return f.write_str("ParseBoolError"); }

fmt::Result SearchStep::fmt_debug(fmt::Formatter& f) const {
  if (kind == Kind::Done) return f.write_str("Done");
  const str pieces[] = {kind == Kind::Match ? str("Match(") : str("Reject("), ", ", ")"};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(start), fmt::argument<fmt::Display>(end)};
  return f.write_fmt(Arguments::new_v1(pieces, args));
}

fmt::Result CharSearcher::fmt_debug(fmt::Formatter& f) const {
  const str pieces[] = {"CharSearcher { haystack: ", ", finger: ", ", finger_back: ", ", needle: ",
                        ", utf8_size: ", " }"};
  const u32 n = u32(needle_);
  const usize size = utf8_size_;
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(haystack_), fmt::argument<fmt::Display>(finger_),
                             fmt::argument<fmt::Display>(finger_back_), fmt::argument<fmt::Display>(n),
                             fmt::argument<fmt::Display>(size)};
  return f.write_fmt(Arguments::new_v1(pieces, args));
}

fmt::Result StrSearcher::fmt_debug(fmt::Formatter& f) const {
  if (empty_) {
    const str pieces[] = {"StrSearcher { haystack: ", ", needle: \"\", searcher: Empty(EmptyNeedle { position: ",
                          ", end: ", " }) }"};
    const ArgumentV1 args[] = {fmt::argument<fmt::Display>(haystack_), fmt::argument<fmt::Display>(e_.position),
                               fmt::argument<fmt::Display>(e_.end)};
    return f.write_fmt(Arguments::new_v1(pieces, args));
  }
  const str pieces[] = {"StrSearcher { haystack: ", ", needle: ", ", searcher: TwoWay(TwoWaySearcher { crit_pos: ",
                        ", crit_pos_back: ", ", period: ", ", position: ", ", end: ", " }) }"};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(haystack_),     fmt::argument<fmt::Display>(needle_),
                             fmt::argument<fmt::Display>(tw_.crit_pos),  fmt::argument<fmt::Display>(tw_.crit_pos_back),
                             fmt::argument<fmt::Display>(tw_.period),    fmt::argument<fmt::Display>(tw_.position),
                             fmt::argument<fmt::Display>(tw_.end)};
  return f.write_fmt(Arguments::new_v1(pieces, args));
}

fmt::Result Chars::fmt_debug(fmt::Formatter& f) const {
  if (f.write_str("Chars([").is_err()) return fmt::error();
  Chars c = *this;
  bool first = true;
  for (char32_t ch : c) {
    if (!first && f.write_str(", ").is_err()) return fmt::error();
    first = false;
    if (fmt::Debug<char32_t>::fmt(ch, f).is_err()) return fmt::error();
  }
  return f.write_str("])");
}
fmt::Result CharIndices::fmt_debug(fmt::Formatter& f) const {
  const str pieces[] = {"CharIndices { front_offset: ", ", iter: ", " }"};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(front_offset_), fmt::argument<fmt::Debug>(iter_)};
  return f.write_fmt(Arguments::new_v1(pieces, args));
}
fmt::Result Bytes::fmt_debug(fmt::Formatter& f) const {
  const usize n = len();
  const str pieces[] = {"Bytes(<", " bytes>)"};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(n)};
  return f.write_fmt(Arguments::new_v1(pieces, args));
}
fmt::Result EncodeUtf16::fmt_debug(fmt::Formatter& f) const { return f.write_str("EncodeUtf16 { .. }"); }
fmt::Result EscapeDefault::fmt_debug(fmt::Formatter& f) const { return f.write_str("EscapeDefault { .. }"); }
fmt::Result EscapeUnicode::fmt_debug(fmt::Formatter& f) const { return f.write_str("EscapeUnicode { .. }"); }

}  // namespace vesk::core::text

namespace vesk::core {

static VESK_INLINE bool ascii_ws(u8 b) noexcept { return b == ' ' || b == '\t' || b == '\n' || b == '\x0C' || b == '\r'; }

str str::trim_start() const noexcept {
  const u8* p = as_ptr();
  const u8* e = p + len_;
  while (p < e) {
    const u8* q = p;
    if (!char_::is_whitespace(text::next_code_point(q))) break;
    p = q;
  }
  return from_utf8_unchecked(p, usize(e - p));
}
str str::trim_end() const noexcept {
  const u8* b = as_ptr();
  const u8* e = b + len_;
  while (e > b) {
    const u8* q = e;
    if (!char_::is_whitespace(text::next_code_point_reverse(b, q))) break;
    e = q;
  }
  return from_utf8_unchecked(b, usize(e - b));
}
str str::trim() const noexcept { return trim_start().trim_end(); }

str str::trim_ascii_start() const noexcept {
  usize i = 0;
  while (i < len_ && ascii_ws(u8(ptr_[i]))) ++i;
  return slice_unchecked(i, len_);
}
str str::trim_ascii_end() const noexcept {
  usize n = len_;
  while (n > 0 && ascii_ws(u8(ptr_[n - 1]))) --n;
  return slice_unchecked(0, n);
}
str str::trim_ascii() const noexcept { return trim_ascii_start().trim_ascii_end(); }

bool str::eq_ignore_ascii_case(str other) const noexcept {
  if (len_ != other.len_) return false;
  for (usize i = 0; i < len_; ++i) {
    u8 a = u8(ptr_[i]), b = u8(other.ptr_[i]);
    if (a >= 'A' && a <= 'Z') a = u8(a + 32);
    if (b >= 'A' && b <= 'Z') b = u8(b + 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace vesk::core
