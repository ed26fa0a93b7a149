// Owned C strings: an exactly-sized heap block whose last byte is the only
// zero byte, and the errors of the checks that make them.
#pragma once

#include <span>

#include "vesk/alloc/borrow.hpp"
#include "vesk/alloc/boxed.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/alloc/vec.hpp"
#include "vesk/core/error.hpp"
#include "vesk/core/ffi/c_str.hpp"

namespace vesk::alloc::ffi {

using core::ffi::CStr;
using core::ffi::FromBytesWithNulErrorKind;

// A zero byte at `position`; holds every byte that was offered.
class NulError {
 public:
  NulError(usize position, Vec<u8> bytes) noexcept : pos_(position), bytes_(::std::move(bytes)) {}
  usize nul_position() const noexcept { return pos_; }
  Vec<u8> into_vec() noexcept { return ::std::move(bytes_); }
  const Vec<u8>& as_bytes() const noexcept { return bytes_; }
  core::str description() const noexcept { return "nul byte found in data"; }
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  usize pos_;
  Vec<u8> bytes_;
};

class FromVecWithNulError {
 public:
  FromVecWithNulError(FromBytesWithNulErrorKind kind, Vec<u8> bytes) noexcept
      : kind_(kind), bytes_(::std::move(bytes)) {}
  FromBytesWithNulErrorKind error_kind() const noexcept { return kind_; }
  ::std::span<const u8> as_bytes() const noexcept { return bytes_; }
  Vec<u8> into_bytes() noexcept { return ::std::move(bytes_); }
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  FromBytesWithNulErrorKind kind_;
  Vec<u8> bytes_;
};

// The bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
VESK_API String lossy_to_string(::std::span<const u8> bytes);
// Appends the same to out.
VESK_API void push_lossy(String& out, ::std::span<const u8> bytes);
// The bytes of a C string without its zero as text: borrowed when they are
// UTF-8, otherwise a copy with each invalid sequence replaced by U+FFFD.
inline borrow::Cow<core::str> to_string_lossy(const CStr& s) { return String::from_utf8_lossy(s.to_bytes()); }

class IntoStringError;

class CString {
 public:
  // A one-byte string holding only the zero byte.
  VESK_API CString();
  // Copies the bytes into a block of exactly length + 1 bytes; fails with the
  // position of the first zero byte (the error keeps the copy).
  VESK_API static core::Result<CString, NulError> new_(::std::span<const u8> bytes,
                                                       const core::Location& loc = VESK_CALLER);
  static core::Result<CString, NulError> new_(core::str s, const core::Location& loc = VESK_CALLER) {
    return new_(::std::span<const u8>(s.as_ptr(), s.len()), loc);
  }
  // No search: appends the zero byte (growing by exactly one when full).
  VESK_API static CString from_vec_unchecked(Vec<u8> v);
  VESK_API static core::Result<CString, FromVecWithNulError> from_vec_with_nul(Vec<u8> v);
  VESK_API static CString from_vec_with_nul_unchecked(Vec<u8> v);
  // Takes back a pointer from into_raw; the length is strlen + 1.
  static CString from_raw(char* p) noexcept { return CString(reinterpret_cast<u8*>(p), __builtin_strlen(p) + 1); }
  VESK_API static CString from(const CStr& s);

  CString(CString&& o) noexcept : ptr_(o.ptr_), len_(o.len_) { o.ptr_ = nullptr, o.len_ = 0; }
  CString& operator=(CString&& o) noexcept {
    if (this != &o) {
      release();
      ptr_ = o.ptr_, len_ = o.len_;
      o.ptr_ = nullptr, o.len_ = 0;
    }
    return *this;
  }
  CString(const CString&) = delete;
  CString& operator=(const CString&) = delete;
  // Writes a zero into the first byte, then frees the block.
  ~CString() {
    if (ptr_ != nullptr) release();  // a moved-from string makes no call
  }
  CString clone() const { return from(as_c_str()); }
  // Copies s into this string's block when the length matches, else anew.
  VESK_API void clone_from(const CStr& s);

  CStr as_c_str() const noexcept { return CStr::from_bytes_with_nul_unchecked({ptr_, len_}); }
  const char* as_ptr() const noexcept { return reinterpret_cast<const char*>(ptr_); }
  ::std::span<const u8> as_bytes() const noexcept { return {ptr_, len_ - 1}; }
  ::std::span<const u8> as_bytes_with_nul() const noexcept { return {ptr_, len_}; }
  char* into_raw() noexcept {
    char* p = reinterpret_cast<char*>(ptr_);
    ptr_ = nullptr, len_ = 0;
    return p;
  }
  // The block without (length - 1, capacity length) or with the zero byte.
  VESK_API Vec<u8> into_bytes();
  VESK_API Vec<u8> into_bytes_with_nul();
  // The text without the zero when it is UTF-8; otherwise the same string
  // comes back inside the error.
  VESK_API core::Result<String, IntoStringError> into_string();
  // The same block as a boxed CStr.
  inline Box<CStr> into_boxed_c_str() noexcept;
  borrow::Cow<core::str> to_string_lossy() const { return String::from_utf8_lossy(as_bytes()); }
  core::Result<core::str, core::text::Utf8Error> to_str() const noexcept { return as_c_str().to_str(); }

  friend bool operator==(const CString& a, const CString& b) noexcept { return a.as_c_str() == b.as_c_str(); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return as_c_str().fmt_debug(f); }

 private:
  CString(u8* p, usize n) noexcept : ptr_(p), len_(n) {}
  VESK_API static CString from_exact_vec(Vec<u8> v) noexcept;  // v holds the zero; shrinks to fit
  VESK_API void release() noexcept;
  u8* ptr_;
  usize len_;  // with the zero byte; the block's size
};

class IntoStringError {
 public:
  IntoStringError(CString inner, core::text::Utf8Error error) noexcept : inner_(::std::move(inner)), error_(error) {}
  CString into_cstring() noexcept { return ::std::move(inner_); }
  const CString& as_cstring() const noexcept { return inner_; }
  core::text::Utf8Error utf8_error() const noexcept { return error_; }
  core::str description() const noexcept { return "C string contained non-utf8 bytes"; }
  core::Option<core::error::DynError> source() const noexcept { return core::Some(core::error::dyn_error(error_)); }
  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;
  VESK_API core::fmt::Result fmt_debug(core::fmt::Formatter& f) const;

 private:
  CString inner_;
  core::text::Utf8Error error_;
};

}  // namespace vesk::alloc::ffi

namespace vesk::alloc::boxed {

// A boxed CStr: the exactly-sized block of a C string.
template <>
class Box<core::ffi::CStr> {
 public:
  using CStr = core::ffi::CStr;
  Box(Box&& o) noexcept : s_(::std::move(o.s_)) {}
  Box& operator=(Box&& o) noexcept {
    s_ = ::std::move(o.s_);
    return *this;
  }
  CStr as_c_str() const noexcept { return s_.as_c_str(); }
  CStr operator*() const noexcept { return s_.as_c_str(); }
  // Back to a CString without copying.
  ffi::CString into_c_string() noexcept { return ::std::move(s_); }

 private:
  friend class ffi::CString;
  explicit Box(ffi::CString s) noexcept : s_(::std::move(s)) {}
  ffi::CString s_;
};

}  // namespace vesk::alloc::boxed

namespace vesk::alloc::ffi {
inline Box<CStr> CString::into_boxed_c_str() noexcept { return Box<CStr>(::std::move(*this)); }
}  // namespace vesk::alloc::ffi

namespace vesk::alloc {
using ffi::CString;
using ffi::NulError;
}  // namespace vesk::alloc
