// The UTF-8 string view: a pointer and a byte length, always valid UTF-8.
#pragma once

#include "vesk/core/base.hpp"

namespace vesk::core {

class str {
 public:
  constexpr str() noexcept : ptr_(""), len_(0) {}

  // A string literal is UTF-8 by the compiler's source encoding; the
  // terminating zero is not part of the view.
  template <usize N>
  consteval str(const char (&lit)[N]) noexcept : ptr_(lit), len_(N - 1) {}

  // The caller guarantees that the bytes are UTF-8.
  static str from_utf8_unchecked(const u8* ptr, usize len) noexcept {
    return str(reinterpret_cast<const char*>(ptr), len);
  }
  static constexpr str from_utf8_unchecked(const char* ptr, usize len) noexcept { return str(ptr, len); }
  // A NUL-terminated text known to be UTF-8 (compiler-provided file names).
  static constexpr str from_c_unchecked(const char* text) noexcept { return str(text, __builtin_strlen(text)); }

  const u8* as_ptr() const noexcept { return reinterpret_cast<const u8*>(ptr_); }
  constexpr const char* data() const noexcept { return ptr_; }
  constexpr usize len() const noexcept { return len_; }
  constexpr bool is_empty() const noexcept { return len_ == 0; }
  const u8* begin() const noexcept { return as_ptr(); }
  const u8* end() const noexcept { return as_ptr() + len_; }

  friend constexpr bool operator==(str a, str b) noexcept {
    if (a.len_ != b.len_) return false;
    if (!__builtin_is_constant_evaluated()) return __builtin_memcmp(a.ptr_, b.ptr_, a.len_) == 0;
    for (usize i = 0; i < a.len_; ++i)
      if (a.ptr_[i] != b.ptr_[i]) return false;
    return true;
  }

 private:
  constexpr str(const char* ptr, usize len) noexcept : ptr_(ptr), len_(len) {}
  const char* ptr_;
  usize len_;
};

}  // namespace vesk::core
