// OS strings: the bytes the kernel hands out and accepts (file names,
// environment variables, arguments), with no encoding guarantee. OsStr is a
// borrowed byte span, OsString its owned, growable form.
#pragma once

#include <compare>
#include <span>

#include "vesk/alloc/boxed.hpp"
#include "vesk/alloc/ffi/c_str.hpp"
#include "vesk/alloc/string.hpp"
#include "vesk/alloc/vec.hpp"

#include "vesk/std/sys/unix/os_str.hpp"

namespace vesk::std::ffi {

using ::vesk::alloc::ffi::CString;
using ::vesk::alloc::ffi::IntoStringError;
using ::vesk::alloc::ffi::NulError;
using core::ffi::CStr;
using core::ffi::FromBytesUntilNulError;
using core::ffi::FromBytesWithNulError;

// OsStr returns OsString by value and takes it by reference, so the name must be known here. The
// members that build one are only declared in OsStr; their bodies come after both classes, where
// OsString is complete.
class OsString;

class OsStr {
 public:
  constexpr OsStr() noexcept = default;
  OsStr(core::str s) noexcept : inner_(sys::unix::os_str::Slice::from_str(s)) {}
  // A literal, so that a file name or an extension can be written as one:
  // p.with_extension("txt").
  template <usize N>
  OsStr(const char (&lit)[N]) noexcept : OsStr(core::str::from_utf8_unchecked(lit, N - 1)) {}
  static OsStr new_(core::str s) noexcept { return OsStr(s); }
  // Any bytes (the Unix view of OS strings).
  static OsStr from_bytes(::std::span<const u8> b) noexcept { return OsStr(sys::unix::os_str::Slice{b}); }
  static OsStr from_inner(sys::unix::os_str::Slice s) noexcept { return OsStr(s); }
  const sys::unix::os_str::Slice& as_inner() const noexcept { return inner_; }
  ::std::span<const u8> as_bytes() const noexcept { return inner_.inner; }
  usize len() const noexcept { return inner_.inner.size(); }
  bool is_empty() const noexcept { return inner_.inner.empty(); }

  core::Option<core::str> to_str() const noexcept { return inner_.to_str(); }
  ::vesk::alloc::Cow<core::str> to_string_lossy() const { return inner_.to_string_lossy(); }
  inline OsString to_os_string() const;
  inline OsString to_owned() const;
  inline void clone_into(OsString& target) const;
  inline OsString to_ascii_lowercase() const;
  inline OsString to_ascii_uppercase() const;
  // A byte with the high bit set ends the scan; an empty string counts as ASCII.
  bool is_ascii() const noexcept {
    for (u8 b : inner_.inner)
      if (b >= 0x80) return false;
    return true;
  }
  VESK_API bool eq_ignore_ascii_case(OsStr other) const noexcept;

  friend bool operator==(OsStr a, OsStr b) noexcept {
    // Lengths are compared first, so memcmp reads the same count from both sides. The zero test
    // keeps it from being called with the null pointer an empty span may carry.
    return a.len() == b.len() &&
           (a.len() == 0 || __builtin_memcmp(a.as_bytes().data(), b.as_bytes().data(), a.len()) == 0);
  }
  // Orders by unsigned byte value over the common length, then by length, so a prefix sorts first.
  // For "ab" and "abc", n is 2, memcmp gives 0, and 2 <=> 3 yields less; for "b" and "abc", n is 1
  // and the first byte already decides greater.
  friend ::std::strong_ordering operator<=>(OsStr a, OsStr b) noexcept {
    usize n = a.len() < b.len() ? a.len() : b.len();
    int c = n == 0 ? 0 : __builtin_memcmp(a.as_bytes().data(), b.as_bytes().data(), n);
    if (c != 0) return c < 0 ? ::std::strong_ordering::less : ::std::strong_ordering::greater;
    return a.len() <=> b.len();
  }

  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return inner_.fmt_display(f); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return inner_.fmt_debug(f); }

 private:
  explicit OsStr(sys::unix::os_str::Slice s) noexcept : inner_(s) {}
  sys::unix::os_str::Slice inner_;
};

class OsString {
 public:
  OsString() noexcept = default;
  static OsString new_() noexcept { return OsString(); }
  static OsString with_capacity(usize n) { return OsString(sys::unix::os_str::Buf::with_capacity(n)); }
  // Takes the string's buffer as is.
  static OsString from(::vesk::alloc::String s) noexcept {
    return OsString(sys::unix::os_str::Buf::from_string(::std::move(s)));
  }
  // Goes through an OsStr view and copies, since a str is only borrowed; the String overload takes
  // over the buffer instead.
  static OsString from(core::str s) { return OsStr(s).to_os_string(); }
  static OsString from_vec(::vesk::alloc::Vec<u8> v) noexcept { return OsString(sys::unix::os_str::Buf(::std::move(v))); }
  static OsString from_inner(sys::unix::os_str::Buf b) noexcept { return OsString(::std::move(b)); }

  OsString(OsString&&) noexcept = default;
  OsString& operator=(OsString&&) noexcept = default;
  // Copies have to be spelled out with clone(), so no duplicate of the buffer is made by accident.
  OsString(const OsString&) = delete;
  OsString& operator=(const OsString&) = delete;
  OsString clone() const { return OsString(inner_.clone()); }

  OsStr as_os_str() const noexcept { return OsStr::from_inner(inner_.as_slice()); }
  // Lets an OsString stand in for an OsStr argument. The view points into this buffer, so it must
  // not be used after a call that may reallocate, such as push, reserve or shrink_to_fit.
  operator OsStr() const noexcept { return as_os_str(); }
  ::std::span<const u8> as_bytes() const noexcept { return inner_.inner.as_slice(); }
  const sys::unix::os_str::Buf& as_inner() const noexcept { return inner_; }
  // Moves the buffer out although the call works on an lvalue; assign a new value before relying
  // on this object's contents again, as OsStr::clone_into does.
  sys::unix::os_str::Buf into_inner() noexcept { return ::std::move(inner_); }
  ::vesk::alloc::Vec<u8> into_vec() noexcept { return ::std::move(inner_.inner); }
  usize len() const noexcept { return inner_.inner.len(); }
  bool is_empty() const noexcept { return inner_.inner.is_empty(); }
  usize capacity() const noexcept { return inner_.inner.capacity(); }
  void clear() noexcept { inner_.inner.clear(); }
  void reserve(usize n) { inner_.inner.reserve(n); }
  void reserve_exact(usize n) { inner_.inner.reserve_exact(n); }
  void shrink_to_fit() { inner_.inner.shrink_to_fit(); }

  // The owned text when it is UTF-8; otherwise this string unchanged.
  core::Result<::vesk::alloc::String, OsString> into_string() {
    core::Result<::vesk::alloc::String, sys::unix::os_str::Buf> r = inner_.into_string();
    // Whichever case holds, the payload is moved into the returned Result, so callers carry on
    // with that and not with this object.
    if (r.is_ok()) return core::Ok(::std::move(r.unwrap_unchecked()));
    return core::Err(OsString(::std::move(r.unwrap_err_unchecked())));
  }
  void push(OsStr s) { inner_.push_slice(s.as_inner()); }
  // A text sink: appends the UTF-8 bytes; never fails.
  core::fmt::Result write_str(core::str s) { return inner_.write_str(s); }
  // Shrinks the buffer to its length.
  inline ::vesk::alloc::Box<OsStr> into_boxed_os_str();

  friend bool operator==(const OsString& a, const OsString& b) noexcept { return a.as_os_str() == b.as_os_str(); }
  // C++20 also tries the operands swapped, so an OsStr on the left compares through this too.
  friend bool operator==(const OsString& a, OsStr b) noexcept { return a.as_os_str() == b; }
  friend ::std::strong_ordering operator<=>(const OsString& a, const OsString& b) noexcept {
    return a.as_os_str() <=> b.as_os_str();
  }

  core::fmt::Result fmt_display(core::fmt::Formatter& f) const { return as_os_str().fmt_display(f); }
  core::fmt::Result fmt_debug(core::fmt::Formatter& f) const { return as_os_str().fmt_debug(f); }

 private:
  explicit OsString(sys::unix::os_str::Buf b) noexcept : inner_(::std::move(b)) {}
  sys::unix::os_str::Buf inner_;
};

inline OsString OsStr::to_os_string() const { return OsString::from_inner(inner_.to_owned()); }
inline OsString OsStr::to_owned() const { return to_os_string(); }
inline void OsStr::clone_into(OsString& target) const {
  // The target's own buffer is taken out, handed to the inner clone_into to fill, and put back,
  // rather than starting from a new one.
  sys::unix::os_str::Buf b = target.into_inner();
  inner_.clone_into(b);
  target = OsString::from_inner(::std::move(b));
}
inline OsString OsStr::to_ascii_lowercase() const { return OsString::from_inner(inner_.to_ascii_lowercase()); }
inline OsString OsStr::to_ascii_uppercase() const { return OsString::from_inner(inner_.to_ascii_uppercase()); }

// The borrowed bytes of anything that names a file or a program: an OsStr or
// OsString, a str or String, a std::string_view (any bytes), a C string (a
// null pointer is the empty string), and whatever has an as_os_str() (Path,
// PathBuf). AsOsStr is the one concept behind every path- and OS-string-
// taking argument: Path and env::OsStrArg are made from any AsOsStr value.
namespace detail {
inline OsStr os_str_of(OsStr s) noexcept { return s; }
inline OsStr os_str_of(const OsString& s) noexcept { return s.as_os_str(); }
inline OsStr os_str_of(core::str s) noexcept { return OsStr(s); }
inline OsStr os_str_of(const ::vesk::alloc::String& s) noexcept { return OsStr(s.as_str()); }
inline OsStr os_str_of(::std::string_view s) noexcept {
  return OsStr::from_bytes({reinterpret_cast<const u8*>(s.data()), s.size()});
}
template <class C>
requires ::std::same_as<C, char>
inline OsStr os_str_of(const C* s) noexcept {
  if (s == nullptr) return OsStr();
  return OsStr::from_bytes({reinterpret_cast<const u8*>(s), __builtin_strlen(s)});
}
inline OsStr os_str_of_buffer(const char* buf, usize n) noexcept {
  usize len = 0;
  while (len < n && buf[len] != 0) ++len;
  return OsStr::from_bytes({reinterpret_cast<const u8*>(buf), len});
}
template <class P>
requires requires(const P& p) {
  { p.as_os_str() } -> ::std::same_as<OsStr>;
}
inline OsStr os_str_of(const P& p) noexcept {
  return p.as_os_str();
}
}  // namespace detail
template <class T>
concept AsOsStr = requires(const T& v) {
  { detail::os_str_of(v) } -> ::std::same_as<OsStr>;
};

}  // namespace vesk::std::ffi

namespace vesk::alloc::boxed {

// A boxed OsStr: an owned byte span whose capacity equals its length.
template <>
class Box<::vesk::std::ffi::OsStr> {
 public:
  using OsStr = ::vesk::std::ffi::OsStr;
  using OsString = ::vesk::std::ffi::OsString;
  // The empty box; no allocation.
  static Box empty_box() noexcept { return Box(reinterpret_cast<u8*>(1), 0); }
  static Box from_os_string(OsString s) {
    Vec<u8> v = s.into_vec();
    // The box stores no capacity and later frees with its length as the size, so the two must
    // agree first: 5 bytes in a block of 16 are shrunk to 5 before the parts are taken.
    v.shrink_to_fit();
    // From here the Vec no longer owns the block; the Box built next must free it.
    auto parts = v.into_raw_parts();
    return Box(parts.ptr, parts.len);
  }
  // The source becomes the empty box, length 0 with the placeholder address 1, so its destructor
  // frees nothing.
  Box(Box&& o) noexcept : ptr_(o.ptr_), len_(o.len_) { o.len_ = 0, o.ptr_ = reinterpret_cast<u8*>(1); }
  Box& operator=(Box&& o) noexcept {
    // Without this test, self-assignment would free the block and then keep pointing at it.
    if (this != &o) {
      reset();
      ptr_ = o.ptr_, len_ = o.len_;
      o.len_ = 0, o.ptr_ = reinterpret_cast<u8*>(1);
    }
    return *this;
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;
  ~Box() { reset(); }

  // Moving the box leaves the block where it is, so the view lasts until the block's current owner
  // frees or changes it.
  OsStr as_os_str() const noexcept { return OsStr::from_bytes({ptr_, len_}); }
  OsStr operator*() const noexcept { return as_os_str(); }
  // Back to an OsString without copying.
  OsString into_os_string() noexcept {
    u8* p = ptr_;
    usize n = len_;
    // Emptied before the Vec takes the block; otherwise both would free it.
    len_ = 0, ptr_ = reinterpret_cast<u8*>(1);
    // Passing n as the capacity too is right only because a box's block is exactly as long as its
    // contents.
    return OsString::from_vec(Vec<u8>::from_raw_parts(p, n, n));
  }

 private:
  Box(u8* p, usize n) noexcept : ptr_(p), len_(n) {}
  // The length doubles as the ownership mark: 0 means there is no block, and the placeholder
  // address must never reach the deallocator. ptr_ is left stale, so a caller either sets it next
  // or is the destructor.
  void reset() noexcept {
    if (len_ != 0) __vesk_dealloc(ptr_, len_, 1);
    len_ = 0;
  }
  u8* ptr_;
  usize len_;
};

}  // namespace vesk::alloc::boxed

namespace vesk::std::ffi {
// Placed after the Box specialization, which must be declared before this body uses it. The string
// is moved from, so its contents pass to the box.
inline ::vesk::alloc::Box<OsStr> OsString::into_boxed_os_str() { return ::vesk::alloc::Box<OsStr>::from_os_string(::std::move(*this)); }
}  // namespace vesk::std::ffi
