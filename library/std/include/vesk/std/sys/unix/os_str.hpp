// The byte strings behind OsStr and OsString.
// Platform layout, not API: public types of the system layer hold these values
// by value, so their layout is visible here. Programs must not use them; the
// implementations live under library/std/src/sys/unix/.
#pragma once

#include <span>

#include "vesk/alloc/ffi/c_str.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/alloc/vec.hpp"

namespace vesk::std::sys::unix::os_str {

class Buf;

// The platform form behind OsStr: any bytes, zero bytes included.
struct Slice {
  ::std::span<const u8> inner;

  static Slice from_str(core::str s) noexcept { return Slice{{s.as_ptr(), s.len()}}; }
  core::Option<core::str> to_str() const noexcept {
    auto r = core::text::from_utf8(inner);
    if (r.is_err()) return core::None;
    return core::Some(r.unwrap_unchecked());
  }
  ::vesk::alloc::Cow<core::str> to_string_lossy() const { return ::vesk::alloc::String::from_utf8_lossy(inner); }
  inline Buf to_owned() const;
  inline void clone_into(Buf& buf) const;
  VESK_API Buf to_ascii_lowercase() const;
  VESK_API Buf to_ascii_uppercase() const;
  // Valid runs as text, each invalid run as one U+FFFD; the whole text padded
  // only when it is all valid.
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  // Quoted; characters escaped as characters, invalid bytes as \xNN.
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;
};

// The platform form behind OsString: a growable byte buffer.
class Buf {
 public:
  Buf() noexcept = default;
  explicit Buf(::vesk::alloc::Vec<u8> v) noexcept : inner(::std::move(v)) {}
  static Buf from_string(::vesk::alloc::String s) noexcept { return Buf(::std::move(s).into_bytes()); }
  static Buf with_capacity(usize n) { return Buf(::vesk::alloc::Vec<u8>::with_capacity(n)); }
  Slice as_slice() const noexcept { return Slice{inner.as_slice()}; }
  // The owned text when the bytes are UTF-8; otherwise this buffer unchanged.
  core::Result<::vesk::alloc::String, Buf> into_string() {
    if (core::text::from_utf8(inner.as_slice()).is_err()) return core::Err(::std::move(*this));
    return core::Ok(::vesk::alloc::String::from_utf8_unchecked(::std::move(inner)));
  }
  void push_slice(Slice s) { inner.extend_from_slice(s.inner); }
  core::fmt::Result write_str(core::str s) {
    inner.extend_from_slice(::std::span<const u8>(s.as_ptr(), s.len()));
    return core::fmt::ok();
  }
  Buf clone() const { return Buf(inner.clone()); }

  ::vesk::alloc::Vec<u8> inner;
};

inline Buf Slice::to_owned() const { return Buf(::vesk::alloc::Vec<u8>::from_slice(inner)); }
inline void Slice::clone_into(Buf& buf) const {
  buf.inner.clear();
  buf.inner.extend_from_slice(inner);
}

}  // namespace vesk::std::sys::unix::os_str
