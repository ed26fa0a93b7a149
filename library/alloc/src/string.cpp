/*
 * Implements the editing, conversion and formatting of a UTF-8 string kept in a byte vector, along
 * with boxed text errors and appending to a Cow. Public edits check that their indices fall on
 * character boundaries, then shift raw bytes and set the new length, so the contents stay valid
 * UTF-8. Draining is split in two: drain checks the range, and the destructor of the returned
 * Drain closes the gap. Decoding either reports malformed input as an error or, in the lossy
 * forms, substitutes U+FFFD.
 */
#include "vesk/alloc/string.hpp"

#include "vesk/alloc/borrow.hpp"
#include "vesk/core/panicking.hpp"

namespace vesk::core::any {
const char TypeTag<::vesk::alloc::String>::tag = 0;
}

namespace vesk::alloc::string {

namespace {
[[noreturn]] VESK_COLD void two_index_panic(const core::str (&pieces)[2], usize a, usize b, const core::Location& loc) {
  const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(a),
                                        core::fmt::argument<core::fmt::Display>(b)};
  core::panicking::panic_fmt(core::fmt::Arguments::new_v1(pieces, args), loc);
}
}  // namespace

void String::clone_from(const String& source) {
  // Without this test, self-assignment would set the length to 0 and then copy nothing, losing the
  // text.
  if (this == &source) return;
  // Emptied first so that reserve counts from zero and asks for the source's length, not for both
  // lengths together.
  vec_.set_len(0);
  vec_.reserve(source.len());
  if (source.len()) __builtin_memcpy(vec_.as_mut_ptr(), source.as_ptr(), source.len());
  vec_.set_len(source.len());
}

void String::truncate(usize new_len, const core::Location& loc) {
  if (new_len >= len()) return;
  if (VESK_UNLIKELY(!is_char_boundary(new_len)))
    core::panicking::panic("assertion failed: self.is_char_boundary(new_len)", loc);
  vec_.set_len(new_len);
}

char32_t String::remove(usize idx, const core::Location& loc) {
  if (VESK_UNLIKELY(idx > len() || !is_char_boundary(idx))) core::text::slice_error_fail(as_str(), idx, len(), loc);
  // The end is a valid boundary and passes the test above, but there is no character there to
  // decode.
  if (VESK_UNLIKELY(idx == len())) core::panicking::panic("cannot remove a char from the end of a string", loc);
  usize n;
  u8* p = vec_.as_mut_ptr();
  char32_t c = detail::decode_utf8(p + idx, &n);
  // Closes the gap of n bytes. Removing index 1 of "aéb" (4 bytes) has n = 2, so the 1 byte at
  // offset 3 moves to offset 1 and the length becomes 2.
  __builtin_memmove(p + idx, p + idx + n, len() - idx - n);
  vec_.set_len(len() - n);
  return c;
}

// Reserves n more bytes and returns where p's bytes are afterwards. If p points into this string,
// growth may move the buffer, so its offset is taken first and applied to the new base; any other
// pointer comes back unchanged.
const u8* String::grow_keeping(const u8* p, usize n) {
  uintptr_t base = reinterpret_cast<uintptr_t>(vec_.as_ptr()), at = reinterpret_cast<uintptr_t>(p);
  bool inside = at >= base && at < base + len();
  vec_.reserve(n);
  return inside ? vec_.as_ptr() + (at - base) : p;
}

// Does not check idx: callers must pass a character boundary no greater than the length, and bytes
// that are valid UTF-8.
void String::insert_bytes(usize idx, const u8* bytes, usize n) {
  uintptr_t base = reinterpret_cast<uintptr_t>(vec_.as_ptr()), at = reinterpret_cast<uintptr_t>(bytes);
  if (VESK_UNLIKELY(n != 0 && at >= base && at < base + len())) {
    // The bytes are part of this string: copy them out of the way first.
    String copy = from(core::str::from_utf8_unchecked(bytes, n));
    // The copy has its own buffer, so the second call takes the direct path below. Using the
    // original pointer would risk reading bytes that reserve had freed or the shift had
    // overwritten.
    return insert_bytes(idx, copy.as_ptr(), n);
  }
  usize old = len();
  vec_.reserve(n);
  u8* p = vec_.as_mut_ptr();
  // Opens a gap of n bytes: inserting "bc" at 1 into "ad" moves the "d" from offset 1 to offset 3.
  __builtin_memmove(p + idx + n, p + idx, old - idx);
  if (n) __builtin_memcpy(p + idx, bytes, n);
  vec_.set_len(old + n);
}

void String::insert(usize idx, char32_t c, const core::Location& loc) {
  if (VESK_UNLIKELY(!is_char_boundary(idx)))
    core::panicking::panic("assertion failed: self.is_char_boundary(idx)", loc);
  u8 buf[4];
  insert_bytes(idx, buf, detail::encode_utf8(c, buf));
}

void String::insert_str(usize idx, core::str s, const core::Location& loc) {
  if (VESK_UNLIKELY(!is_char_boundary(idx)))
    core::panicking::panic("assertion failed: self.is_char_boundary(idx)", loc);
  insert_bytes(idx, s.as_ptr(), s.len());
}

String String::split_off(usize at, const core::Location& loc) {
  if (VESK_UNLIKELY(!is_char_boundary(at))) core::panicking::panic("assertion failed: self.is_char_boundary(at)", loc);
  // The tail is copied before the length is cut; at equal to the length gives an empty string.
  String other = from(core::str::from_utf8_unchecked(as_ptr() + at, len() - at));
  vec_.set_len(at);
  return other;
}

Drain String::drain(usize start, usize end, const core::Location& loc) {
  // Order matters for the messages and the later tests: once both range checks pass, start <= end
  // <= len holds.
  if (VESK_UNLIKELY(start > end)) {
    static constexpr core::str pieces[] = {"slice index starts at ", " but ends at "};
    two_index_panic(pieces, start, end, loc);
  }
  if (VESK_UNLIKELY(end > len())) {
    static constexpr core::str pieces[] = {"range end index ", " out of range for slice of length "};
    two_index_panic(pieces, end, len(), loc);
  }
  if (VESK_UNLIKELY(!is_char_boundary(start)))
    core::panicking::panic("assertion failed: self.is_char_boundary(start)", loc);
  if (VESK_UNLIKELY(!is_char_boundary(end)))
    core::panicking::panic("assertion failed: self.is_char_boundary(end)", loc);
  return Drain(this, start, end);
}

// Performs the removal, so the string must outlive the Drain. Draining 1..3 of "hello" moves the 2
// bytes at offset 3 to offset 1 and sets the length to 3, leaving "hlo".
Drain::~Drain() {
  u8* p = string_->vec_.as_mut_ptr();
  usize len = string_->len();
  __builtin_memmove(p + start_, p + end_, len - end_);
  string_->vec_.set_len(len - (end_ - start_));
}

core::fmt::Result Drain::fmt_debug(core::fmt::Formatter& f) const {
  core::str rest = as_str();
  return f.debug_tuple_field1_finish("Drain", core::fmt::DynDebug::of(rest));
}

Box<core::str> String::into_boxed_str() && {
  // The box keeps a pointer and a length but no capacity, so the block must first be cut to
  // exactly the length.
  shrink_to_fit();
  auto r = vec_.into_raw_parts();
  if (r.len == 0) return Box<core::str>();
  return Box<core::str>::from_raw_parts(r.ptr, r.len);
}

core::fmt::Result String::fmt_display(core::fmt::Formatter& f) const { return f.pad(as_str()); }
core::fmt::Result String::fmt_debug(core::fmt::Formatter& f) const {
  return core::fmt::Debug<core::str>::fmt(as_str(), f);
}

core::Result<String, FromUtf8Error> String::from_utf8(Vec<u8> bytes) noexcept {
  auto r = core::text::run_utf8_validation(bytes.as_ptr(), bytes.len());
  // The rejected bytes move into the error, so the caller's data is not lost.
  if (r.is_err()) return core::Err(FromUtf8Error(::std::move(bytes), r.unwrap_err_unchecked()));
  return core::Ok(String(::std::move(bytes)));
}

borrow::Cow<core::str> String::from_utf8_lossy(::std::span<const u8> bytes) {
  using Cow = borrow::Cow<core::str>;
  core::text::Utf8Chunks chunks(bytes);
  core::Option<core::text::Utf8Chunk> first = chunks.next();
  if (first.is_none()) return Cow::Borrowed(core::str());
  const core::text::Utf8Chunk& c = first.unwrap_unchecked();
  // A first chunk with no invalid part means the input is all valid, so the result borrows the
  // caller's bytes and depends on their lifetime.
  if (c.invalid().empty()) return Cow::Borrowed(c.valid());  // the whole input
  static constexpr core::str REPLACEMENT = "\xEF\xBF\xBD";
  String out = with_capacity(bytes.size());
  out.push_str(c.valid());
  out.push_str(REPLACEMENT);
  // Each invalid part becomes one U+FFFD: the bytes 'a', 0xFF, 'b' give "a", the replacement, then
  // "b". The last chunk may end without an invalid part.
  for (auto next = chunks.next(); next.is_some(); next = chunks.next()) {
    out.push_str(next.unwrap_unchecked().valid());
    if (!next.unwrap_unchecked().invalid().empty()) out.push_str(REPLACEMENT);
  }
  return Cow::Owned(::std::move(out));
}

core::Result<String, FromUtf16Error> String::from_utf16(::std::span<const u16> units) {
  // One byte per unit is enough for ASCII; other text can need up to three bytes per unit, and
  // push grows the string then.
  String out = with_capacity(units.size());
  auto it = core::char_::decode_utf16(units);
  for (auto c = it.next(); c.is_some(); c = it.next()) {
    if (c.unwrap_unchecked().is_err()) return core::Err(FromUtf16Error{});
    out.push(c.unwrap_unchecked().unwrap_unchecked());
  }
  return core::Ok(::std::move(out));
}

String String::from_utf16_lossy(::std::span<const u16> units) {
  String out = with_capacity(units.size());
  auto it = core::char_::decode_utf16(units);
  for (auto c = it.next(); c.is_some(); c = it.next())
    out.push(c.unwrap_unchecked().is_ok() ? c.unwrap_unchecked().unwrap_unchecked() : char32_t(0xFFFD));
  return out;
}

core::fmt::Result FromUtf8Error::fmt_display(core::fmt::Formatter& f) const { return error_.fmt_display(f); }
core::fmt::Result FromUtf8Error::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_struct_field2_finish("FromUtf8Error", "bytes", core::fmt::DynDebug::of(bytes_), "error",
                                      core::fmt::DynDebug::of(error_));
}
core::fmt::Result FromUtf16Error::fmt_display(core::fmt::Formatter& f) const {
  return f.pad("invalid utf-16: lone surrogate found");
}
core::fmt::Result FromUtf16Error::fmt_debug(core::fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("FromUtf16Error", core::fmt::DynDebug::of(unit));
}

}  // namespace vesk::alloc::string

namespace vesk::alloc::boxed {

namespace {
// The error object made from text.
struct StringError {
  String text;
  core::str description() const noexcept { return text.as_str(); }
  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return text.fmt_display(f); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return text.fmt_debug(f); }
};
}  // namespace

Box<core::error::DynError> Box<core::error::DynError>::from(String text) {
  return make(StringError{::std::move(text)});
}
Box<core::error::DynError> Box<core::error::DynError>::from(core::str text) { return from(String::from(text)); }
Box<core::error::DynError> Box<core::error::DynError>::from(borrow::Cow<core::str>&& text) {
  return from(String::from(text.as_str()));
}

}  // namespace vesk::alloc::boxed

namespace vesk::alloc::borrow {

// An empty left side simply borrows rhs, so rhs's bytes must then outlive this Cow.
Cow<core::str>& Cow<core::str>::operator+=(core::str rhs) {
  if (is_empty()) {
    *this = Borrowed(rhs);
  } else if (!rhs.is_empty()) {
    if (!owned_) {
      // Borrowed text cannot be extended in place. It is copied into a string with room for both
      // parts, so the append below needs no second allocation.
      String s = String::with_capacity(view_.len() + rhs.len());
      s.push_str(view_);
      *this = Owned(::std::move(s));
    }
    string_.push_str(rhs);
  }
  return *this;
}

Cow<core::str>& Cow<core::str>::operator+=(const Cow& rhs) {
  // Uses clone instead of borrowing rhs.as_str(), which could leave a view into a string that rhs
  // owns.
  if (is_empty()) {
    *this = rhs.clone();
  } else if (!rhs.is_empty()) {
    *this += rhs.as_str();
  }
  return *this;
}

}  // namespace vesk::alloc::borrow
