#include "vesk/alloc/string.hpp"

#include "vesk/core/panicking.hpp"

namespace vesk::core::any {
const char TypeTag<::vesk::alloc::String>::tag = 0;
}

namespace vesk::alloc::string {

namespace {
[[noreturn]] VESK_COLD void two_index_panic(const core::str (&pieces)[2], usize a, usize b,
                                            const core::Location& loc) {
  const core::fmt::ArgumentV1 args[] = {core::fmt::argument<core::fmt::Display>(a),
                                        core::fmt::argument<core::fmt::Display>(b)};
  core::panicking::panic_fmt(core::fmt::Arguments::new_v1(pieces, args), loc);
}
}  // namespace

void String::clone_from(const String& source) {
  if (this == &source) return;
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
  if (VESK_UNLIKELY(idx >= len())) core::panicking::panic("cannot remove a char from the end of a string", loc);
  if (VESK_UNLIKELY(!is_char_boundary(idx))) core::panicking::panic("assertion failed: self.is_char_boundary(idx)", loc);
  usize n;
  u8* p = vec_.as_mut_ptr();
  char32_t c = detail::decode_utf8(p + idx, &n);
  __builtin_memmove(p + idx, p + idx + n, len() - idx - n);
  vec_.set_len(len() - n);
  return c;
}

void String::insert_bytes(usize idx, const u8* bytes, usize n) {
  usize old = len();
  vec_.reserve(n);
  u8* p = vec_.as_mut_ptr();
  __builtin_memmove(p + idx + n, p + idx, old - idx);
  if (n) __builtin_memcpy(p + idx, bytes, n);
  vec_.set_len(old + n);
}

void String::insert(usize idx, char32_t c, const core::Location& loc) {
  if (VESK_UNLIKELY(!is_char_boundary(idx))) core::panicking::panic("assertion failed: self.is_char_boundary(idx)", loc);
  u8 buf[4];
  insert_bytes(idx, buf, detail::encode_utf8(c, buf));
}

void String::insert_str(usize idx, core::str s, const core::Location& loc) {
  if (VESK_UNLIKELY(!is_char_boundary(idx))) core::panicking::panic("assertion failed: self.is_char_boundary(idx)", loc);
  insert_bytes(idx, s.as_ptr(), s.len());
}

String String::split_off(usize at, const core::Location& loc) {
  if (VESK_UNLIKELY(!is_char_boundary(at))) core::panicking::panic("assertion failed: self.is_char_boundary(at)", loc);
  String other = from(core::str::from_utf8_unchecked(as_ptr() + at, len() - at));
  vec_.set_len(at);
  return other;
}

Drain String::drain(usize start, usize end, const core::Location& loc) {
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
  if (VESK_UNLIKELY(!is_char_boundary(end))) core::panicking::panic("assertion failed: self.is_char_boundary(end)", loc);
  return Drain(this, start, end);
}

Drain::~Drain() {
  u8* p = string_->vec_.as_mut_ptr();
  usize len = string_->len();
  __builtin_memmove(p + start_, p + end_, len - end_);
  string_->vec_.set_len(len - (end_ - start_));
}

core::fmt::Result Drain::fmt_debug(core::fmt::Formatter& f) const {
  if (f.write_str("Drain(\"").is_err() || f.write_str(as_str()).is_err()) return core::fmt::error();
  return f.write_str("\")");
}

Box<core::str> String::into_boxed_str() && {
  shrink_to_fit();
  auto r = vec_.into_raw_parts();
  if (r.len == 0) return Box<core::str>();
  return Box<core::str>::from_raw_parts(r.ptr, r.len);
}

core::fmt::Result String::fmt_display(core::fmt::Formatter& f) const { return f.pad(as_str()); }

}  // namespace vesk::alloc::string
