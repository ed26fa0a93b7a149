// The size and alignment of a memory request.
#pragma once

#include "vesk/core/fmt/mod.hpp"

namespace vesk::core::alloc {

// The size and alignment rule was broken.
struct LayoutError {
  friend constexpr bool operator==(LayoutError, LayoutError) noexcept { return true; }
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
};

// The allocator returned no memory.
struct AllocError {
  friend constexpr bool operator==(AllocError, AllocError) noexcept { return true; }
  VESK_API fmt::Result fmt_display(fmt::Formatter& f) const;
  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;
};

class Layout {
 public:
  // Valid when align is a power of two and size rounded up to a multiple of
  // align does not exceed isize::MAX, that is size <= 2^63 - align.
  static constexpr bool is_valid(usize size, usize align) noexcept {
    return align != 0 && (align & (align - 1)) == 0 && size <= (usize(1) << 63) - align;
  }
  static constexpr Result<Layout, LayoutError> from_size_align(usize size, usize align) noexcept {
    if (!is_valid(size, align)) return Err(LayoutError{});
    return Ok(Layout(size, align));
  }
  // The caller guarantees is_valid(size, align).
  static constexpr Layout from_size_align_unchecked(usize size, usize align) noexcept { return Layout(size, align); }
  template <class T>
  static constexpr Layout of() noexcept {
    return Layout(sizeof(T), alignof(T));
  }
  // n values of T, or an error when the size overflows the rule.
  template <class T>
  static constexpr Result<Layout, LayoutError> array(usize n) noexcept {
    usize bytes;
    if (__builtin_mul_overflow(n, sizeof(T), &bytes)) return Err(LayoutError{});
    return from_size_align(bytes, alignof(T));
  }

  constexpr usize size() const noexcept { return size_; }
  constexpr usize align() const noexcept { return align_; }
  friend constexpr bool operator==(Layout, Layout) noexcept = default;

  VESK_API fmt::Result fmt_debug(fmt::Formatter& f) const;

 private:
  constexpr Layout(usize size, usize align) noexcept : size_(size), align_(align) {}
  usize size_;
  usize align_;
};

}  // namespace vesk::core::alloc
