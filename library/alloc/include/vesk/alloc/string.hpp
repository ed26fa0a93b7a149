// The owned, growable UTF-8 string.
#pragma once

#include "vesk/alloc/alloc.hpp"
#include "vesk/core/any.hpp"

namespace vesk::alloc::string {

class String {
 public:
  String() noexcept : ptr_(reinterpret_cast<u8*>(1)), cap_(0), len_(0) {}
  String(String&& o) noexcept : ptr_(o.ptr_), cap_(o.cap_), len_(o.len_) { o.forget(); }
  String& operator=(String&& o) noexcept {
    if (this != &o) {
      release();
      ptr_ = o.ptr_;
      cap_ = o.cap_;
      len_ = o.len_;
      o.forget();
    }
    return *this;
  }
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  ~String() { release(); }

  static String from(core::str s) {
    String out;
    out.push_str(s);
    return out;
  }

  usize len() const noexcept { return len_; }
  usize capacity() const noexcept { return cap_; }
  bool is_empty() const noexcept { return len_ == 0; }
  const u8* as_ptr() const noexcept { return ptr_; }
  core::str as_str() const noexcept { return core::str::from_utf8_unchecked(ptr_, len_); }

  VESK_API void reserve(usize additional);
  void push_str(core::str s) {
    if (cap_ - len_ < s.len()) reserve(s.len());
    __builtin_memcpy(ptr_ + len_, s.as_ptr(), s.len());
    len_ += s.len();
  }
  void clear() noexcept { len_ = 0; }

  // A text sink for the formatting engine.
  core::fmt::Result write_str(core::str s) {
    push_str(s);
    return core::fmt::ok();
  }

  friend bool operator==(const String& a, const String& b) noexcept { return a.as_str() == b.as_str(); }

  VESK_API core::fmt::Result fmt_display(core::fmt::Formatter& f) const;

 private:
  void forget() noexcept {
    ptr_ = reinterpret_cast<u8*>(1);
    cap_ = 0;
    len_ = 0;
  }
  void release() noexcept {
    if (cap_ != 0) __vesk_dealloc(ptr_, cap_, 1);
    forget();
  }
  u8* ptr_;
  usize cap_;
  usize len_;
};

}  // namespace vesk::alloc::string

namespace vesk::alloc {
using string::String;
}

namespace vesk::core::any {
// The owned-string payload kind, shared with every program.
template <>
struct TypeTag<::vesk::alloc::String> {
  VESK_API static const char tag;
};
}  // namespace vesk::core::any
