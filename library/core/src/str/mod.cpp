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
  // A character at bytes 255 to 257 spans the limit, so the cut falls back to 255.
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

// Tests the rules of a slice in order: both ends within the string, then begin not past end, then
// character boundaries. The range must break one of them, since the last message is built without
// checking that end is off a boundary.
void slice_error_fail(str s, usize begin, usize end, const Location& loc) {
  Shown t = shown(s);
  if (begin > s.len() || end > s.len()) {
    // When both are out of bounds, begin is the one reported.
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
  // The index is inside a character here, so it is below s.len() and a whole character can be
  // decoded from char_start.
  usize index = !s.is_char_boundary(begin) ? begin : end;
  usize char_start = s.floor_char_boundary(index);
  const u8* p = s.as_ptr() + char_start;
  const char32_t ch = next_code_point(p);
  // Decoding has moved p past the character, so the end is exclusive: for index 2 in "aé",
  // char_start is 1 and the message says bytes 1..3.
  ByteRange range{char_start, usize(p - s.as_ptr())};
  const str pieces[] = {"byte index ", " is not a char boundary; it is inside ", " (bytes ", ") of `", "`"};
  const ArgumentV1 args[] = {fmt::argument<fmt::Display>(index), fmt::argument<fmt::Debug>(ch),
                             fmt::argument<fmt::Display>(range), fmt::argument<fmt::Display>(t.text),
                             fmt::argument<fmt::Display>(t.ellipsis)};
  panicking::panic_fmt(Arguments::new_v1(pieces, args), loc);
}

void failed_to_slice_string() { panicking::panic_str_nounwind("failed to slice string"); }

void str_index_overflow_fail(const Location& loc) {
  panicking::panic("attempted to index str up to maximum usize", loc);
}

// ---- Text forms ----

fmt::Result Utf8Error::fmt_display(fmt::Formatter& f) const {
  // With a length, that many bytes are invalid as they stand; without one, the input ended in the
  // middle of a sequence.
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

fmt::Result ParseBoolError::fmt_display(fmt::Formatter& f) const {
  return f.pad("provided string was not `true` or `false`");
}
}  // namespace vesk::core::text

namespace vesk::core {

// Vertical tab (0x0B) is not in this set, so the trim_ascii functions stop at it.
static VESK_INLINE bool ascii_ws(u8 b) noexcept {
  return b == ' ' || b == '\t' || b == '\n' || b == '\x0C' || b == '\r';
}

str str::trim_start() const noexcept {
  const u8* p = as_ptr();
  const u8* e = p + len_;
  while (p < e) {
    // Decoding advances the copy q, so p still marks the start of a character that turns out not
    // to be whitespace.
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
    // The backward decoder moves q to the character's first byte; e takes that value only for
    // whitespace, so the end stays on a character boundary.
    const u8* q = e;
    if (!char_::is_whitespace(text::next_code_point_reverse(b, q))) break;
    e = q;
  }
  return from_utf8_unchecked(b, usize(e - b));
}
str str::trim() const noexcept { return trim_start().trim_end(); }

// Testing single bytes cannot split a character: the bytes ascii_ws accepts are all below 0x80 and
// never occur inside a multi-byte sequence.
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
  // Folding a byte never changes the length, so unequal lengths settle the answer, and the loop
  // can index both strings by len_.
  if (len_ != other.len_) return false;
  for (usize i = 0; i < len_; ++i) {
    u8 a = u8(ptr_[i]), b = u8(other.ptr_[i]);
    // Only A to Z are folded ('A' is 65, plus 32 gives 97, 'a'); bytes of non-ASCII characters
    // must match exactly.
    if (a >= 'A' && a <= 'Z') a = u8(a + 32);
    if (b >= 'A' && b <= 'Z') b = u8(b + 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace vesk::core
