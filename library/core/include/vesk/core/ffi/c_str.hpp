// Borrowed C strings: a byte span whose last byte is the only zero byte.
#pragma once

#include <emmintrin.h>

#include <compare>
#include <span>

#include "vesk/core/fmt/mod.hpp"
#include "vesk/core/str/converts.hpp"

namespace vesk::core::ffi {

// The index of the first zero byte of p[0..n), or n when there is none.
// 16 bytes at a time from 16 bytes on.
inline usize find_nul(const u8* p, usize n) noexcept {
  if (n >= 16) {
    // 16 bytes at a time; the last block overlaps the one before it, so no
    // read leaves the span.
    const __m128i zero = _mm_setzero_si128();
    usize i = 0;
    for (;; i += 16) {
      if (i + 16 > n) i = n - 16;
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
      if (mask != 0) return i + unsigned(__builtin_ctz(mask));
      if (i + 16 == n) return n;
    }
  }
  for (usize i = 0; i < n; ++i)
    if (p[i] == 0) return i;
  return n;
}

// Why bytes are not a C string.
struct FromBytesWithNulErrorKind {
  enum class Tag : u8 { InteriorNul, NotNulTerminated };
  Tag tag;
  usize position;  // of the first zero byte, for InteriorNul
  static constexpr FromBytesWithNulErrorKind interior_nul(usize pos) noexcept { return {Tag::InteriorNul, pos}; }
  static constexpr FromBytesWithNulErrorKind not_nul_terminated() noexcept { return {Tag::NotNulTerminated, 0}; }
  friend constexpr bool operator==(const FromBytesWithNulErrorKind& a, const FromBytesWithNulErrorKind& b) noexcept {
    return a.tag == b.tag && (a.tag == Tag::NotNulTerminated || a.position == b.position);
  }
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
};

class FromBytesWithNulError {
 public:
  constexpr explicit FromBytesWithNulError(FromBytesWithNulErrorKind k) noexcept : kind_(k) {}
  constexpr FromBytesWithNulErrorKind kind() const noexcept { return kind_; }
  VESK_API str description() const noexcept;
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
  friend constexpr bool operator==(const FromBytesWithNulError&, const FromBytesWithNulError&) noexcept = default;

 private:
  FromBytesWithNulErrorKind kind_;
};

struct FromBytesUntilNulError {
  friend constexpr bool operator==(FromBytesUntilNulError, FromBytesUntilNulError) noexcept { return true; }
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
};

class CStr {
 public:
  // The whole span when its first zero byte is its last byte.
  static Result<CStr, FromBytesWithNulError> from_bytes_with_nul(::std::span<const u8> bytes) noexcept {
    usize i = find_nul(bytes.data(), bytes.size());
    if (i + 1 == bytes.size()) return Ok(CStr(bytes.data(), bytes.size()));
    if (i < bytes.size()) return Err(FromBytesWithNulError(FromBytesWithNulErrorKind::interior_nul(i)));
    return Err(FromBytesWithNulError(FromBytesWithNulErrorKind::not_nul_terminated()));
  }
  // The bytes up to and including the first zero byte.
  static Result<CStr, FromBytesUntilNulError> from_bytes_until_nul(::std::span<const u8> bytes) noexcept {
    usize i = find_nul(bytes.data(), bytes.size());
    if (i == bytes.size()) return Err(FromBytesUntilNulError{});
    return Ok(CStr(bytes.data(), i + 1));
  }
  // The caller guarantees the invariant.
  static constexpr CStr from_bytes_with_nul_unchecked(::std::span<const u8> bytes) noexcept {
    return CStr(bytes.data(), bytes.size());
  }
  // The string at p, whose length the C library's strlen measures.
  static CStr from_ptr(const char* p) noexcept { return CStr(reinterpret_cast<const u8*>(p), __builtin_strlen(p) + 1); }

  const char* as_ptr() const noexcept { return reinterpret_cast<const char*>(ptr_); }
  usize count_bytes() const noexcept { return len_ - 1; }
  bool is_empty() const noexcept { return len_ == 1; }
  ::std::span<const u8> to_bytes() const noexcept { return {ptr_, len_ - 1}; }
  ::std::span<const u8> to_bytes_with_nul() const noexcept { return {ptr_, len_}; }
  // The bytes without the zero, when they are UTF-8.
  Result<str, text::Utf8Error> to_str() const noexcept { return text::from_utf8(to_bytes()); }

  // The view from byte n on (at least the zero byte). Panics when n is not
  // below the length counted with the zero.
  CStr from_index(usize n, const Location& loc = VESK_CALLER) const {
    if (VESK_UNLIKELY(n >= len_)) index_failed(n, len_, loc);
    return CStr(ptr_ + n, len_ - n);
  }

  friend bool operator==(const CStr& a, const CStr& b) noexcept {
    return a.len_ == b.len_ && __builtin_memcmp(a.ptr_, b.ptr_, a.len_) == 0;
  }
  friend ::std::strong_ordering operator<=>(const CStr& a, const CStr& b) noexcept {
    usize n = a.len_ < b.len_ ? a.len_ : b.len_;
    int c = __builtin_memcmp(a.ptr_, b.ptr_, n - 1);
    if (c != 0) return c < 0 ? ::std::strong_ordering::less : ::std::strong_ordering::greater;
    return a.len_ <=> b.len_;
  }

  // The bytes in double quotes, ASCII-escaped.
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  constexpr CStr(const u8* p, usize n) noexcept : ptr_(p), len_(n) {}
  [[noreturn]] VESK_API static void index_failed(usize index, usize len, const Location& loc);
  const u8* ptr_;
  usize len_;  // with the zero byte
};

// The bytes of s in double quotes: printable ASCII as is; tab, CR, LF,
// backslash and both quotes escaped; every other byte as \xNN.
VESK_API fmt::Result debug_ascii_quoted(::std::span<const u8> s, fmt::Formatter& f);

}  // namespace vesk::core::ffi

namespace vesk::core {
using ffi::CStr;
}
