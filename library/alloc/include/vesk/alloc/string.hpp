// The owned, growable UTF-8 string: a byte buffer whose contents are always
// valid UTF-8. Move-only (clone() copies); a moved-from string is empty and
// owns no block.
#pragma once

#include "vesk/alloc/boxed.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/core/any.hpp"
#include "vesk/core/fmt/escape.hpp"
#include "vesk/core/str/mod.hpp"

namespace vesk::alloc::string {

namespace detail {
// UTF-8 encoding of a scalar value into out (4 bytes of room); the length.
VESK_INLINE usize encode_utf8(char32_t c, u8* out) noexcept {
  u32 v = u32(c);
  if (v < 0x80) {
    out[0] = u8(v);
    return 1;
  }
  if (v < 0x800) {
    out[0] = u8(0xC0 | v >> 6);
    out[1] = u8(0x80 | (v & 0x3F));
    return 2;
  }
  if (v < 0x10000) {
    out[0] = u8(0xE0 | v >> 12);
    out[1] = u8(0x80 | (v >> 6 & 0x3F));
    out[2] = u8(0x80 | (v & 0x3F));
    return 3;
  }
  out[0] = u8(0xF0 | v >> 18);
  out[1] = u8(0x80 | (v >> 12 & 0x3F));
  out[2] = u8(0x80 | (v >> 6 & 0x3F));
  out[3] = u8(0x80 | (v & 0x3F));
  return 4;
}
// The character that starts at p (valid UTF-8) and its length.
VESK_INLINE char32_t decode_utf8(const u8* p, usize* len) noexcept {
  u8 b = p[0];
  if (b < 0x80) return *len = 1, char32_t(b);
  if (b < 0xE0) return *len = 2, char32_t((b & 0x1F) << 6 | (p[1] & 0x3F));
  if (b < 0xF0) return *len = 3, char32_t((b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
  return *len = 4, char32_t((b & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F));
}
// The start of the last character of a non-empty valid UTF-8 text.
VESK_INLINE usize last_char_start(const u8* p, usize len) noexcept {
  usize i = len - 1;
  while (i > 0 && (p[i] & 0xC0) == 0x80) --i;
  return i;
}
VESK_INLINE bool is_char_boundary(core::str s, usize i) noexcept {
  if (i == 0) return true;
  if (i < s.len()) return i8(s.as_ptr()[i]) >= -0x40;
  return i == s.len();
}
// The bytes of a C++ string view.
template <class SV>
::std::span<const u8> bytes_of(SV s) noexcept {
  return {reinterpret_cast<const u8*>(s.data()), s.size()};
}
// Bytewise order of two texts: negative, zero or positive.
VESK_INLINE int compare(core::str a, core::str b) noexcept {
  usize n = a.len() < b.len() ? a.len() : b.len();
  int c = n ? __builtin_memcmp(a.as_ptr(), b.as_ptr(), n) : 0;
  if (c != 0) return c;
  return a.len() < b.len() ? -1 : a.len() > b.len() ? 1 : 0;
}
}  // namespace detail

class String;
class Drain;

}  // namespace vesk::alloc::string

namespace vesk::alloc::borrow {
template <class B>
class Cow;
}

namespace vesk::alloc::string {

// Bytes that are not UTF-8, handed back with the position of the fault.
class FromUtf8Error {
 public:
  ::std::span<const u8> as_bytes() const noexcept { return bytes_.as_slice(); }
  // The bytes given to the conversion, without copying.
  Vec<u8> into_bytes() && noexcept { return ::std::move(bytes_); }
  core::text::Utf8Error utf8_error() const noexcept { return error_; }
  static core::str description() noexcept { return "invalid utf-8"; }

  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  friend class String;
  FromUtf8Error(Vec<u8> bytes, core::text::Utf8Error e) noexcept : bytes_(::std::move(bytes)), error_(e) {}
  Vec<u8> bytes_;
  core::text::Utf8Error error_;
};

// UTF-16 with an unpaired surrogate.
struct FromUtf16Error {
  static core::str description() noexcept { return "invalid utf-16"; }
  friend constexpr bool operator==(FromUtf16Error, FromUtf16Error) noexcept { return true; }
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

}  // namespace vesk::alloc::string

namespace vesk::alloc::string {

class String {
 public:
  using trivially_relocatable = void;

  String() noexcept = default;
  static String new_() noexcept { return String(); }
  static String with_capacity(usize n) { return String(Vec<u8>::with_capacity(n)); }
  static core::Result<String, TryReserveError> try_with_capacity(usize n) noexcept {
    auto r = Vec<u8>::try_with_capacity(n);
    if (r.is_err()) return core::Err(r.unwrap_err_unchecked());
    return core::Ok(String(::std::move(r.unwrap_unchecked())));
  }
  // A copy of s in a block of exactly its length.
  static String from(core::str s) {
    String out = with_capacity(s.len());
    out.push_str(s);
    return out;
  }
  // A copy of a C++ string view's bytes, which must be UTF-8: invalid text
  // panics with the Utf8Error, as expect would. (A template so that a
  // literal still picks the str overload.)
  template <class SV>
  requires ::std::same_as<SV, ::std::string_view>
  static String from(SV s, const core::Location& loc = VESK_CALLER) {
    return from(core::str::from_utf8(s).expect("String::from was given invalid UTF-8", loc));
  }
  // The caller guarantees that the bytes are UTF-8.
  static String from_utf8_unchecked(Vec<u8> bytes) noexcept { return String(::std::move(bytes)); }
  static String from_raw_parts(u8* ptr, usize len, usize cap) noexcept {
    return String(Vec<u8>::from_raw_parts(ptr, len, cap));
  }
  // The same buffer as a string, or the buffer back with the fault.
  VESK_API static core::Result<String, FromUtf8Error> from_utf8(Vec<u8> bytes) noexcept;
  // A copy of the view's bytes, checked the same way. (The string-view
  // overloads are templates for exactly std::string_view, so that a braced
  // or literal argument still picks the overload it picked before.)
  template <class SV>
  requires ::std::same_as<SV, ::std::string_view>
  static core::Result<String, FromUtf8Error> from_utf8(SV bytes) {
    Vec<u8> v = Vec<u8>::with_capacity(bytes.size());
    v.extend_from_slice(::std::span<const u8>(reinterpret_cast<const u8*>(bytes.data()), bytes.size()));
    return from_utf8(::std::move(v));
  }
  // The text, borrowed when the bytes are valid; otherwise a copy in which
  // each run of invalid bytes is one U+FFFD.
  VESK_API static borrow::Cow<core::str> from_utf8_lossy(::std::span<const u8> bytes);
  template <class SV>
  requires ::std::same_as<SV, ::std::string_view>
  static auto from_utf8_lossy(SV bytes) {
    return from_utf8_lossy(detail::bytes_of(bytes));  // dependent: Cow is completed after String
  }
  // Fails at the first unpaired surrogate.
  VESK_API static core::Result<String, FromUtf16Error> from_utf16(::std::span<const u16> units);
  // Each unpaired surrogate becomes U+FFFD.
  VESK_API static String from_utf16_lossy(::std::span<const u16> units);

  String(String&&) noexcept = default;
  String& operator=(String&&) noexcept = default;
  String(const String&) = delete;
  String& operator=(const String&) = delete;

  // A copy in a block of exactly the source length.
  String clone() const { return from(as_str()); }
  // Copies source into this string, keeping this string's block when it is
  // large enough.
  VESK_API void clone_from(const String& source);

  usize len() const noexcept { return vec_.len(); }
  usize capacity() const noexcept { return vec_.capacity(); }
  bool is_empty() const noexcept { return vec_.is_empty(); }
  const u8* as_ptr() const noexcept { return vec_.as_ptr(); }
  core::str as_str() const noexcept { return core::str::from_utf8_unchecked(vec_.as_ptr(), vec_.len()); }
  operator core::str() const noexcept { return as_str(); }
  operator ::std::string_view() const noexcept { return {reinterpret_cast<const char*>(vec_.as_ptr()), vec_.len()}; }
  ::std::span<const u8> as_bytes() const noexcept { return vec_.as_slice(); }
  // The bytes; the caller keeps them UTF-8.
  Vec<u8>& as_mut_vec() noexcept { return vec_; }
  Vec<u8> into_bytes() && noexcept { return ::std::move(vec_); }
  bool is_char_boundary(usize i) const noexcept { return detail::is_char_boundary(as_str(), i); }

  void reserve(usize additional) { vec_.reserve(additional); }
  void reserve_exact(usize additional) { vec_.reserve_exact(additional); }
  raw_vec::GrowResult try_reserve(usize additional) noexcept { return vec_.try_reserve(additional); }
  raw_vec::GrowResult try_reserve_exact(usize additional) noexcept { return vec_.try_reserve_exact(additional); }
  void shrink_to_fit() { vec_.shrink_to_fit(); }
  void shrink_to(usize min_capacity) { vec_.shrink_to(min_capacity); }

  VESK_INLINE void push_str(core::str s) { push_bytes(s.as_ptr(), s.len()); }
  VESK_INLINE void push(char32_t c) {
    if (u32(c) < 0x80) return vec_.push(u8(c));
    u8 buf[4];
    push_bytes(buf, detail::encode_utf8(c, buf));
  }
  core::Option<char32_t> pop() noexcept {
    if (is_empty()) return core::None;
    usize start = detail::last_char_start(vec_.as_ptr(), len()), n;
    char32_t c = detail::decode_utf8(vec_.as_ptr() + start, &n);
    vec_.set_len(start);
    return core::Some(c);
  }
  // Cuts the string to new_len bytes (a character boundary); no effect when
  // new_len is not below the length.
  VESK_API void truncate(usize new_len, const core::Location& loc = VESK_CALLER);
  // Removes and returns the character at byte index idx.
  VESK_API char32_t remove(usize idx, const core::Location& loc = VESK_CALLER);
  VESK_API void insert(usize idx, char32_t c, const core::Location& loc = VESK_CALLER);
  VESK_API void insert_str(usize idx, core::str s, const core::Location& loc = VESK_CALLER);
  // Reserves room, moves the tail up and copies the bytes in; idx is a
  // character boundary and the bytes are UTF-8.
  VESK_API void insert_bytes(usize idx, const u8* bytes, usize n);
  // Splits at byte index at: this string keeps [0, at), the result the rest.
  VESK_API String split_off(usize at, const core::Location& loc = VESK_CALLER);
  // Removes the byte range [start, end) when the returned value is destroyed,
  // handing out its characters meanwhile.
  VESK_API Drain drain(usize start, usize end, const core::Location& loc = VESK_CALLER);
  void clear() noexcept { vec_.clear(); }

  // A boxed string of exactly the length (the spare capacity is released).
  VESK_API Box<core::str> into_boxed_str() &&;
  // The boxed string's block as a string (capacity = length).
  static String from(Box<core::str>&& b) noexcept {
    usize n = b.len();
    if (n == 0) return String();
    return from_raw_parts(b.into_raw(), n, n);
  }

  struct RawParts {
    u8* ptr;
    usize len;
    usize cap;
  };
  RawParts into_raw_parts() && noexcept {
    auto r = vec_.into_raw_parts();
    return RawParts{r.ptr, r.len, r.cap};
  }

  // A text sink for the formatting engine.
  core::fmt::Result write_str(core::str s) {
    push_str(s);
    return core::fmt::ok();
  }
  core::fmt::Result write_char(char32_t c) {
    push(c);
    return core::fmt::ok();
  }

  String& operator+=(core::str s) {
    push_str(s);
    return *this;
  }

  friend bool operator==(const String& a, const String& b) noexcept { return a.as_str() == b.as_str(); }
  friend bool operator==(const String& a, core::str b) noexcept { return a.as_str() == b; }
  friend ::std::strong_ordering operator<=>(const String& a, const String& b) noexcept {
    return a.as_str() <=> b.as_str();
  }
  friend ::std::strong_ordering operator<=>(const String& a, core::str b) noexcept { return a.as_str() <=> b; }
  // Hashes as its str does, so that a str finds a String key.
  template <class H>
  void hash(H& h) const {
    h.write_str(as_str());
  }

  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  explicit String(Vec<u8> v) noexcept : vec_(::std::move(v)) {}
  VESK_INLINE void push_bytes(const u8* p, usize n) {
    if (VESK_UNLIKELY(vec_.spare_len() < n)) p = grow_keeping(p, n);
    if (n) __builtin_memcpy(vec_.spare_ptr(), p, n);
    vec_.set_len(vec_.len() + n);
  }
  // Grows for n more bytes; returns where the source is afterwards (it may
  // lie inside this string's own block, which the growth moves).
  VESK_API const u8* grow_keeping(const u8* p, usize n);
  friend class Drain;
  Vec<u8> vec_;
};

// The draining iterator of String::drain.
class Drain {
 public:
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;
  VESK_API ~Drain();

  // The text not yet handed out.
  core::str as_str() const noexcept {
    return core::str::from_utf8_unchecked(string_->vec_.as_ptr() + front_, back_ - front_);
  }
  core::Option<char32_t> next() noexcept {
    if (front_ == back_) return core::None;
    usize n;
    char32_t c = detail::decode_utf8(string_->vec_.as_ptr() + front_, &n);
    front_ += n;
    return core::Some(c);
  }
  core::Option<char32_t> next_back() noexcept {
    if (front_ == back_) return core::None;
    const u8* p = string_->vec_.as_ptr() + front_;
    usize start = detail::last_char_start(p, back_ - front_), n;
    char32_t c = detail::decode_utf8(p + start, &n);
    back_ = front_ + start;
    return core::Some(c);
  }

  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  friend class String;
  Drain(String* s, usize start, usize end) noexcept : string_(s), start_(start), end_(end), front_(start), back_(end) {}
  String* string_;
  usize start_, end_;   // the range removed on destruction
  usize front_, back_;  // the part not yet handed out
};

}  // namespace vesk::alloc::string

namespace vesk::alloc {
using string::FromUtf16Error;
using string::FromUtf8Error;
using string::String;
}  // namespace vesk::alloc

namespace vesk::core::fmt {
// Strings lend their spare capacity to forms that write in place.
template <>
struct Room<::vesk::alloc::String> {
  static u8* take(::vesk::alloc::String& s, usize n) {
    auto& v = s.as_mut_vec();
    if (VESK_UNLIKELY(v.spare_len() < n)) v.reserve(n);
    return v.spare_ptr();
  }
  static usize spare(::vesk::alloc::String& s) noexcept { return s.as_mut_vec().spare_len(); }
  static void commit(::vesk::alloc::String& s, usize n) noexcept {
    auto& v = s.as_mut_vec();
    v.set_len(v.len() + n);
  }
};
}  // namespace vesk::core::fmt

namespace vesk::core::any {
// The owned-string payload kind, shared with every program.
template <>
struct TypeTag<::vesk::alloc::String> {
  VESK_API static const char tag;
};
}  // namespace vesk::core::any

// Copy-on-write strings need the complete String.
#include "vesk/alloc/borrow.hpp"
